/*
 * Asks GSettings whether desktop animations are switched off, and answers false when the schema
 * source, the schema or the key is absent.
 */
#include "desktop/MotionSettings.h"

#include <gio/gio.h>

namespace tessiv::platform {

bool MotionSettings::reduceMotion() {
    // g_settings_new aborts on a missing schema, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr) return false;
    // Reading a key that the schema lacks would abort as well, so it is checked first.
    const bool hasKey = g_settings_schema_has_key(schema, "enable-animations");
    g_settings_schema_unref(schema);
    if (!hasKey) return false;
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    const bool animations = g_settings_get_boolean(settings, "enable-animations");
    g_object_unref(settings);
    return !animations;
}

}  // namespace tessiv::platform
