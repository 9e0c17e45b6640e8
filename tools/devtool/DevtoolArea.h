#pragma once

#include <QStringList>

#include <functional>
#include <map>

namespace tessiv::devtool {

// One area of the tool: receives the arguments after its name (the verb
// first) and returns the process's exit status.
using AreaMain = std::function<int(const QStringList& arguments)>;

std::map<QString, std::pair<QString, AreaMain>>& areas();

// Registers an area at start-up: static const AreaRegistration r{"name", "usage", main};
struct AreaRegistration {
    AreaRegistration(const QString& name, const QString& usage, AreaMain main) {
        areas().emplace(name, std::make_pair(usage, std::move(main)));
    }
};

}  // namespace tessiv::devtool
