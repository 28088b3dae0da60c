// A four-part version number (major.minor.build.revision), compared part by part.
#pragma once

#include <cstdint>
#include <string>

class CVersion
{
public:
    CVersion() = default;
    CVersion(uint32_t major, uint32_t minor, uint32_t build, uint32_t revision);
    // Reads "major.minor.build.revision". Three parts are enough (the revision is then 0);
    // fewer give 0.0.0.0; text after the fourth part is ignored.
    explicit CVersion(const std::wstring& text);

    uint32_t GetMajor() const { return m_major; }
    uint32_t GetMinor() const { return m_minor; }
    uint32_t GetBuild() const { return m_build; }
    uint32_t GetRevision() const { return m_revision; }

    // The four parts in decimal joined by '.'.
    std::wstring ToString() const;

    bool operator==(const CVersion& other) const = default;
    bool operator<(const CVersion& other) const;

private:
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    uint32_t m_build = 0;
    uint32_t m_revision = 0;
};
