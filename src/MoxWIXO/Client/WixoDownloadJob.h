#pragma once
// What one bootstrap still has to fetch after the manifest: a client installation first, then
// the images, then the fonts, each set taken from its smallest name. One job per bootstrap; it
// travels as the context of each GET and whoever holds it last frees it.

#include <set>
#include <string>

namespace MoxWixo
{

class CWixoDownloadJob
{
public:
    CWixoDownloadJob(const std::set<std::string>& images, const std::set<std::string>& fonts,
                     const std::string& clientInstall)
        : Images(images), Fonts(fonts), ClientInstall(clientInstall)
    {}

    // The smallest name of the set, removed; empty when the set is empty.
    static std::string TakeFirst(std::set<std::string>& names);

    std::set<std::string> Images; // UTF-8 names as the manifest gives them
    std::set<std::string> Fonts;
    std::string ClientInstall; // the installation's request path, or empty
};

} // namespace MoxWixo
