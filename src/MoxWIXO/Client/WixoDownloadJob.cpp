/*
 * Removes and returns the smallest name of a set, for a download job to fetch next.
 */
#include "MoxWIXO/Client/WixoDownloadJob.h"

namespace MoxWixo
{

std::string CWixoDownloadJob::TakeFirst(std::set<std::string>& names)
{
    if (names.empty())
        return std::string();
    auto first = names.begin();
    std::string name = std::move(names.extract(first).value());
    return name;
}

} // namespace MoxWixo
