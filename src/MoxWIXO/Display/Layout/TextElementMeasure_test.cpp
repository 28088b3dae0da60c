// A text element sized to its text, with the fixture face whose advances are known: at 15 points
// (20 pixels) A advances 12 and B 10, and a line is 20 pixels high.

#include "MoxWIXO/Display/Layout/TextElement.h"
#include "MoxWIXO/Display/Resources/FontTestFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace MoxWixo;
using TextElementMeasure = Testing::FixtureFontTest;

TEST_F(TextElementMeasure, SizesTheContentBoxToTheTextAlone)
{
    CTextElement text(1);
    text.GetFont().face = L"Mox Fixture";
    text.GetFont().size = 15;
    text.SetPadding(CSideSizes(5, 5, 5, 5));
    text.SetMargin(CSideSizes(1, 1, 1, 1));
    text.SetText("AB");
    text.SizeToText();
    EXPECT_EQ(text.GetBoxSize(CLayoutElement::ContentBox), CSize(22, 20));
    EXPECT_EQ(text.GetBoxSize(CLayoutElement::MarginBox), CSize(34, 32));
}

TEST_F(TextElementMeasure, AnEmptyTextIsNoWiderThanZeroAndOneLineHigh)
{
    CTextElement text(1);
    text.GetFont().face = L"Mox Fixture";
    text.GetFont().size = 15;
    text.SetSize(99, 99);
    text.SizeToText();
    EXPECT_EQ(text.GetBoxSize(CLayoutElement::ContentBox), CSize(0, 20));
}

} // namespace
