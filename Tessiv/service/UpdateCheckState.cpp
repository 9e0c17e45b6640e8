/*
 * Turns the installed version and an optional published release into one outcome through early
 * returns, so the first check that settles the matter decides and an update is offered only after
 * all have passed.
 */
#include "service/UpdateCheckState.h"

#include "service/UpdateVersion.h"
#include "service/UrlComponents.h"

namespace tessiv {

UpdateCheckState UpdateCheckState::result(const QString& currentVersion,
                                          const std::optional<RemoteConfiguration::MacOSUpdate>& release) {
    const auto installed = UpdateVersion::parse(currentVersion);
    if (!installed) return make(Kind::unavailable, currentVersion);
    if (!release) return make(Kind::unpublished, currentVersion);
    const auto published = UpdateVersion::parse(release->version);
    if (!published) return make(Kind::unavailable, currentVersion);
    const auto components = UrlComponents::parse(release->downloadURL.toString(QUrl::FullyEncoded));
    if (!components || !isUpdateDownloadURL(*components)) return make(Kind::unavailable, currentVersion);
    // Equal versions count as current; a release with an unusable address has already given
    // unavailable, even if it is no newer.
    if (!(*installed < *published)) return make(Kind::current, currentVersion);

    // A minimum that is absent or does not parse forces nothing, which leaves the release's own
    // flag to decide.
    const auto minimum = release->minimumVersion ? UpdateVersion::parse(*release->minimumVersion) : std::nullopt;
    const bool required = (minimum && *installed < *minimum) || release->isRequired;
    return available(currentVersion, *release, required);
}

}  // namespace tessiv
