#pragma once

namespace tessiv {

// Registers the sidebar's and header's symbols that are not there yet
// (square.grid.2x2, bag, person.badge.plus, …); safe to call repeatedly.
void registerWorkspaceSymbols();

}  // namespace tessiv
