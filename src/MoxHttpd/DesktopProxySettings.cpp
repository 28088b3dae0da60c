/*
 * Reads GNOME's proxy settings from GSettings into CDesktopProxySettings. Both factories call
 * read, which differs only in the backend it uses: the default backend, or a keyfile backend built
 * over a given file. Every string GSettings returns is converted to wide text and then freed, and
 * each object taken is unreffed before read returns. A machine without the schema yields the
 * default settings.
 */
#include "MoxHttpd/DesktopProxySettings.h"

#include "common/StringUtils.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

namespace MoxHttpd
{

namespace
{

constexpr const char* kSchema = "org.gnome.system.proxy";

std::wstring stringOf(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    // g_settings_get_string hands over a newly allocated string. A null result is read as an empty
    // string, and the string is freed after it is converted.
    std::wstring text = Utf8ToWide(value != nullptr ? value : "");
    g_free(value);
    return text;
}

DesktopProxyServer serverOf(GSettings* settings, const char* child)
{
    DesktopProxyServer server;
    // A missing child group leaves the server empty: no host and port 0.
    GSettings* group = g_settings_get_child(settings, child);
    if (group == nullptr)
        return server;
    server.Host = stringOf(group, "host");
    server.Port = g_settings_get_int(group, "port");
    g_object_unref(group);
    return server;
}

// Reads the settings through the backend (the default one when null). g_settings_new would abort
// the process for a schema that is not installed, so the schema is looked up first.
CDesktopProxySettings read(GSettingsBackend* backend)
{
    CDesktopProxySettings result;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE also searches the parent sources of the default source, so a schema installed in any of
    // them is found.
    GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (schema == nullptr)
        return result;
    GSettings* settings = g_settings_new_full(schema, backend, nullptr);
    // The settings object keeps its own reference to the schema, so the lookup's reference is
    // released here.
    g_settings_schema_unref(schema);
    result.Mode = stringOf(settings, "mode");
    result.AutoconfigUrl = stringOf(settings, "autoconfig-url");
    result.Http = serverOf(settings, "http");
    result.Https = serverOf(settings, "https");
    result.Ftp = serverOf(settings, "ftp");
    gchar** hosts = g_settings_get_strv(settings, "ignore-hosts");
    // The list is null-terminated. A null list adds no hosts.
    for (gchar** host = hosts; host != nullptr && *host != nullptr; ++host)
        result.IgnoreHosts.push_back(Utf8ToWide(*host));
    g_strfreev(hosts);
    g_object_unref(settings);
    return result;
}

} // namespace

CDesktopProxySettings CDesktopProxySettings::FromDesktop()
{
    return read(nullptr);
}

CDesktopProxySettings CDesktopProxySettings::FromKeyFile(const std::string& path)
{
    // With the root "/", the schema's path system/proxy/ becomes the group "system/proxy" in the
    // key file. The backend is released after read has finished with it.
    GSettingsBackend* backend = g_keyfile_settings_backend_new(path.c_str(), "/", nullptr);
    CDesktopProxySettings result = read(backend);
    g_object_unref(backend);
    return result;
}

} // namespace MoxHttpd
