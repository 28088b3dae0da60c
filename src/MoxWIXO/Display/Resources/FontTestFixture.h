// The font tests of the display code: fonts pinned to the test configuration, and the fixture face
// "Mox Fixture" (platform/FontTestSupport.h) registered privately for each test. At 20 pixels its
// A advances 12, B 10, W 18; a line is 20 pixels, the average character 10. Header only, for tests.
#pragma once

#include "platform/FontSet.h"
#include "platform/FontTestSupport.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace MoxWixo::Testing
{

class FixtureFontTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Platform::FontTests::PinTestFonts();
        std::filesystem::copy_file(Platform::FontTests::FixtureFontPath("MoxFixture-Regular.ttf"),
                                   m_fixtureFolder.Path() / "fixture.ttf");
        ASSERT_EQ(Platform::AddPrivateFontFile(FixturePath()), 1);
    }
    void TearDown() override { Platform::RemovePrivateFontFile(FixturePath()); }
    std::wstring FixturePath() const { return (m_fixtureFolder.Path() / "fixture.ttf").wstring(); }

    MoxPlatform::Testing::TestFolder m_fixtureFolder;
};

} // namespace MoxWixo::Testing
