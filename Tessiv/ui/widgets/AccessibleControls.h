#pragma once

namespace tessiv {

// Registers how the shared controls present themselves to assistive
// technologies (selected rows, the loading card as one progress indicator,
// decorations hidden). Safe to call many times.
void installAccessibleControls();

}  // namespace tessiv
