/*
 * Maps each error kind to two fixed texts: message() passes a Chinese and an English sentence with
 * the wanted locale to localized(), and what() returns a short English phrase. Both switches list
 * the kinds without a default, so a compiler that warns about unhandled enumerators points at the
 * places to extend when a kind is added.
 */
#include "update/MacOSUpdateError.h"

#include "ui/Localization.h"

namespace tessiv {

QString MacOSUpdateError::message(const std::optional<QLocale>& locale) const {
    using K = Kind;
    switch (m_kind) {
    // Also used when the address is not HTTPS or the temporary work folder cannot be made.
    case K::download:
        return localized(QStringLiteral("暂时无法下载安装包，请稍后重试。"),
                         QStringLiteral("Couldn’t download the update. Try again in a moment."), locale);
    case K::invalidImage:
        return localized(QStringLiteral("无法读取下载的安装包，请重新下载。"),
                         QStringLiteral("Couldn’t read the installer. Download it again."), locale);
    case K::invalidSignature:
        return localized(QStringLiteral("无法确认安装包的签名，请联系在线客服。"),
                         QStringLiteral("Couldn’t verify the installer’s signature. Contact support."), locale);
    // Covers an installed application without a readable identifier as well as a package with no
    // match or several.
    case K::wrongApplication:
        return localized(QStringLiteral("安装包与当前客户端不匹配，请联系在线客服。"),
                         QStringLiteral("The installer doesn’t match this app. Contact support."), locale);
    case K::wrongVersion:
        return localized(QStringLiteral("安装包版本与更新信息不符，请重新检查更新。"),
                         QStringLiteral("The installer version doesn’t match the update. Check for updates again."),
                         locale);
    case K::incompatible:
        return localized(QStringLiteral("此版本不兼容当前电脑。"),
                         QStringLiteral("This update isn’t compatible with this computer."), locale);
    // Besides missing write access, this stands for a directory that is not an application, a
    // stage that could not be held, and stage paths that do not fit the installation.
    case K::installationLocation:
        return localized(
            QStringLiteral("当前安装位置无法写入。请将客户端移到有写入权限的位置后重试。"),
            QStringLiteral("The current app location is read-only. Move the app to a location you can modify and try again."),
            locale);
    // Raised both when the copy into the stage fails and when the installer process does not
    // report ready.
    case K::install:
        return localized(QStringLiteral("无法安装更新，请稍后重试。"),
                         QStringLiteral("Couldn’t install the update. Try again in a moment."), locale);
    case K::connectionRequired:
        return localized(QStringLiteral("请连接线路后重新下载。"),
                         QStringLiteral("Connect to a node and download the update again."), locale);
    case K::proxyRecoveryFailed:
        return localized(QStringLiteral("请先回到首页恢复系统代理设置，再安装更新。"),
                         QStringLiteral("Go to Home and restore the system proxy before installing the update."), locale);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// The texts are literals, so nothing is allocated and the pointer stays valid after the exception
// is gone.
const char* MacOSUpdateError::what() const noexcept {
    switch (m_kind) {
    case Kind::download: return "update download failed";
    case Kind::invalidImage: return "update package unreadable";
    case Kind::invalidSignature: return "update signature not trusted";
    case Kind::wrongApplication: return "update is for another application";
    case Kind::wrongVersion: return "update version mismatch";
    case Kind::incompatible: return "update incompatible with this system";
    case Kind::installationLocation: return "installation location not writable";
    case Kind::install: return "update installation failed";
    case Kind::connectionRequired: return "connection ended during download";
    case Kind::proxyRecoveryFailed: return "system proxy restore pending";
    }
    return "update failed";
}

}  // namespace tessiv
