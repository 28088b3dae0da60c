/*
 * Runs a full create, call, destroy cycle three times: with no library, with a full build and with
 * a partial build copied into the fixture's library folder. The test checks all seven answers
 * before creation, while the library is loaded and after destruction.
 */
#include "sysinfo/OrloDiagLibrary.h"

#include "sysinfo/SystemFixture_test.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace
{
struct Answers
{
    int ps2, reset, temperature, led, update, getBoot, setBoot;
};

// Fixed arguments make each answer comparable against the table.
Answers callAll()
{
    return {COrloDiagLibrary::GetPS2PortStatus(),   COrloDiagLibrary::BoardReset(),
            COrloDiagLibrary::GetTemperature(3, 4), COrloDiagLibrary::GetLEDKeyState(5),
            COrloDiagLibrary::UpdateUSB_PS2(9, 2),  COrloDiagLibrary::GetBootOrder(),
            COrloDiagLibrary::SetBootOrder(21)};
}

void expectAnswers(const Answers& got, const Answers& want, const char* name)
{
    EXPECT_EQ(got.ps2, want.ps2) << name;
    EXPECT_EQ(got.reset, want.reset) << name;
    EXPECT_EQ(got.temperature, want.temperature) << name;
    EXPECT_EQ(got.led, want.led) << name;
    EXPECT_EQ(got.update, want.update) << name;
    EXPECT_EQ(got.getBoot, want.getBoot) << name;
    EXPECT_EQ(got.setBoot, want.setBoot) << name;
}
} // namespace

TEST(OrloDiagLibrary, AnswersByWhatTheLibraryExports)
{
    struct Case
    {
        const char* name;
        const char* library; // copied into the library folder; null: none there
        bool loaded;
        Answers answers;
    } cases[] = {
        {"absent", nullptr, false, {0, 0, 0, 0, 0, 0, 0}},
        {"full", MOX_ORLO_FULL, true, {4, 7, 304, 6, 7, 3, 42}},
        {"partial", MOX_ORLO_PARTIAL, true, {4, 0, 304, 0, 0, 0, 0}},
    };
    // Each case gets its own fixture, so a library copied in one case is gone in the next.
    for (const auto& c : cases)
    {
        SystemFixture machine;
        if (c.library)
        {
            std::filesystem::copy_file(c.library, machine.Path("lib/libOrloDiag.so"));
        }
        // Before creation there is no instance, so every wrapper answers 0.
        expectAnswers(callAll(), {0, 0, 0, 0, 0, 0, 0}, "before creation");
        CreateOrloDiagLibrary();
        CreateOrloDiagLibrary(); // a second creation keeps the first instance
        EXPECT_EQ(COrloDiagLibrary::IsLoaded(), c.loaded) << c.name;
        // The partial build answers only GetPS2PortStatus and GetTemperature; the other five
        // answer 0.
        expectAnswers(callAll(), c.answers, c.name);
        DestroyOrloDiagLibrary();
        EXPECT_FALSE(COrloDiagLibrary::IsLoaded());
        expectAnswers(callAll(), {0, 0, 0, 0, 0, 0, 0}, "after destruction");
        DestroyOrloDiagLibrary(); // nothing left to destroy
    }
}
