#pragma once

namespace tessiv {

// The application entry: makes the process-wide objects (settings store,
// preferences) and opens the one main window.
class TessivApp {
public:
    static int run(int argc, char** argv);
};

}  // namespace tessiv
