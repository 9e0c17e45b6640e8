#pragma once

namespace tessiv {

// Adds the symbols of the home page (power button and route modes) to
// SymbolIcon. Safe to call many times.
void registerHomeSymbols();

}  // namespace tessiv
