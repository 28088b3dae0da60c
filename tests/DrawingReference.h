#pragma once
// The drawing tests' side of tests/peers/drawing_reference.py: each test collects pictures it drew
// with a description of what they must show, and the script computes the references (numpy
// formulas, cairo as a second rasteriser) and judges each picture. Header only, for tests.

#include "platform/Bitmap.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace DrawingReference
{

// The JSON of a case: its fields as literal JSON texts (numbers, lists, null, true).
class Case
{
public:
    Case(std::string name, std::string kind) : m_name(std::move(name)) { Set("kind", "\"" + kind + "\""); }
    Case& Set(const std::string& field, const std::string& json)
    {
        m_fields[field] = json;
        return *this;
    }
    Case& Set(const std::string& field, long long value) { return Set(field, std::to_string(value)); }
    const std::string& Name() const { return m_name; }
    std::string Json(const std::string& file, const Platform::Bitmap& picture) const
    {
        std::ostringstream out;
        out << "{\"name\": \"" << m_name << "\", \"file\": \"" << file << "\", \"width\": " << picture.Width()
            << ", \"height\": " << picture.Height();
        for (const auto& [field, value] : m_fields)
            out << ", \"" << field << "\": " << value;
        out << "}";
        return out.str();
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_fields;
};

inline std::string Rgba(int red, int green, int blue, int alpha)
{
    return '[' + std::to_string(red) + ", " + std::to_string(green) + ", " + std::to_string(blue) + ", " +
           std::to_string(alpha) + "]";
}

inline std::string Rect(int left, int top, int right, int bottom)
{
    return '[' + std::to_string(left) + ", " + std::to_string(top) + ", " + std::to_string(right) + ", " +
           std::to_string(bottom) + "]";
}

class Batch
{
public:
    void Add(const Case& description, const Platform::Bitmap& picture)
    {
        const std::string file = "picture" + std::to_string(m_cases.size()) + ".raw";
        std::ofstream out(m_folder.Path() / file, std::ios::binary);
        for (std::int32_t y = 0; y < picture.Height(); ++y)
            out.write(reinterpret_cast<const char*>(picture.Row(y)), std::streamsize(picture.Width()) * 4);
        m_cases.push_back(description.Json(file, picture));
        m_names.push_back(description.Name());
    }

    // Runs the script and expects "ok" for every case.
    void Check()
    {
        {
            std::ofstream out(m_folder.Path() / "cases.json");
            out << "[\n";
            for (std::size_t i = 0; i < m_cases.size(); ++i)
                out << m_cases[i] << (i + 1 < m_cases.size() ? ",\n" : "\n");
            out << "]\n";
        }
        const std::string command = "/usr/bin/timeout -k 5 120 "
                                    "/usr/bin/python3 '" MOX_SOURCE_DIR "/tests/peers/drawing_reference.py' '" +
                                    m_folder.Path().string() + "' 2>&1";
        std::string output;
        FILE* peer = popen(command.c_str(), "r");
        ASSERT_NE(peer, nullptr);
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, peer)) > 0;)
            output.append(buffer, n);
        ASSERT_EQ(pclose(peer), 0) << output;
        if (std::getenv("MOX_DRAWING_REFERENCE_VERBOSE"))
        {
            // The script's notes, quoted ("| ") as what another process wrote, and the pictures
            // kept for a look (the folder goes afterwards).
            for (std::size_t at = 0; at < output.size();)
            {
                std::size_t end = output.find('\n', at);
                if (end == std::string::npos)
                    end = output.size();
                std::printf("  | %s\n", output.substr(at, end - at).c_str());
                at = end + 1;
            }
            std::error_code ignored;
            std::filesystem::copy(
                m_folder.Path(), std::getenv("MOX_DRAWING_REFERENCE_VERBOSE"),
                std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ignored);
        }
        std::istringstream lines(output);
        std::map<std::string, std::string> verdicts;
        for (std::string line; std::getline(lines, line);)
        {
            const std::size_t space = line.find(' ');
            if (space != std::string::npos)
                verdicts[line.substr(0, space)] = line.substr(space + 1);
        }
        for (const std::string& name : m_names)
            EXPECT_EQ(verdicts[name], "ok") << name;
    }

private:
    MoxPlatform::Testing::TestFolder m_folder;
    std::vector<std::string> m_cases;
    std::vector<std::string> m_names;
};

} // namespace DrawingReference
