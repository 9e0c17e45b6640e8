/*
 * Has fontconfig sort the sans-serif faces for a language and takes the family of the first face
 * that a caller's test accepts. The two public queries share that search and differ in the
 * language they sort for and in the languages a face must or must not cover.
 */
#include "desktop/SystemTypefaces.h"

#include <fontconfig/fontconfig.h>

#include <functional>

namespace tessiv::platform {
namespace {

bool covers(FcPattern* face, const char* language) {
    FcLangSet* languages = nullptr;
    // The set still belongs to the face, so it is not destroyed here.
    if (FcPatternGetLangSet(face, FC_LANG, 0, &languages) != FcResultMatch) return false;
    // A face that has the language for another territory alone, such as zh-tw when zh-cn is asked
    // for, does not count.
    return FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) == FcLangEqual;
}

// The family of the first face in fontconfig's sans-serif order for
// `language` that `accepts` takes.
QString firstSans(const char* language, const std::function<bool(FcPattern*)>& accepts) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse leaves in the faces that add no new characters; trimmed, the list could lack the one
    // wanted.
    FcFontSet* faces = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    QString family;
    for (int i = 0; faces != nullptr && i < faces->nfont && family.isEmpty(); ++i) {
        FcPattern* face = faces->fonts[i];
        FcChar8* name = nullptr;
        // The name points into the face, so it is copied before the set is destroyed.
        if (accepts(face) && FcPatternGetString(face, FC_FAMILY, 0, &name) == FcResultMatch)
            family = QString::fromUtf8(reinterpret_cast<const char*>(name));
    }
    if (faces != nullptr) FcFontSetDestroy(faces);
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

QString SystemTypefaces::latinSans() {
    return firstSans("en", [](FcPattern* face) {
        return covers(face, "en") && !covers(face, "zh-cn") && !covers(face, "ja") && !covers(face, "ko");
    });
}

QString SystemTypefaces::simplifiedChineseSans() {
    return firstSans("zh-cn", [](FcPattern* face) { return covers(face, "zh-cn"); });
}

}  // namespace tessiv::platform
