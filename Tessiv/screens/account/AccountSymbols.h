#pragma once

namespace tessiv {

// The symbols the account page draws (field icons, the password eye, the
// keyring, the account tile, the message marks). Safe to call many times.
void registerAccountSymbols();

}  // namespace tessiv
