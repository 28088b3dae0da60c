// The tags of a TIFF's first directory that the decode has libtiff read (TiffTags.h) are the tags
// libtiff's reading of the image uses, derived here from libtiff as the client links it, through its
// public interface as its own tools call it: the fields it holds of a directory as its own (what a
// directory of one more entry makes it hold, other than as a custom value), the fields its codecs
// add, and the custom values it asks its tag methods for while it draws a table of forms as the
// decoding library's loader has it draw them. Each kept tag that can change the picture or its
// refusal is shown doing so by a form of the table, hidden as the decode hides a tag; each that
// cannot is named with the reason, and changes nothing where a form carries it; every form is drawn,
// or refused, as the loader draws it.

#include "window/TiffTags.h"

#include "window/TiffTagFormsTestSupport.h"

#include "platform/NoiseTestSupport.h"
#include "platform/TestFolder.h"
#include "window/ImageBytes.h"
#include "window/TiffFilesTestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace TiffTagsTest
{
namespace
{

// Whether the directory holds a value of the tag: a place for whatever libtiff gives back of any
// tag (at most a count and three arrays).
bool Holds(TIFF* tiff, std::uint16_t tag)
{
    std::uint64_t given[4] = {};
    return TIFFGetField(tiff, tag, &given[0], &given[1], &given[2], &given[3]) == 1;
}

// Every tag of a directory's entry that libtiff knows on the handle, with libtiff's description of it.
std::map<std::uint16_t, const TIFFField*> KnownTags(TIFF* tiff)
{
    std::map<std::uint16_t, const TIFFField*> known;
    for (std::uint32_t tag = 1; tag <= 0xFFFF; ++tag)
        if (const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY))
            known.emplace(std::uint16_t(tag), field);
    return known;
}

// The entries of the file's first directory, and the file with every entry of `tag` there made one
// of FreeOffsets, which libtiff never reads: the tag hidden as the decode hides a tag (TiffFile.h).
std::vector<std::uint16_t> EntryTags(const Bytes& file)
{
    const bool little = file[0] == 'I';
    const std::uint64_t directory = ImageBytes::Uint(file.data() + 4, 4, little);
    const std::uint64_t entries = ImageBytes::Uint(file.data() + directory, 2, little);
    std::vector<std::uint16_t> tags;
    for (std::uint64_t i = 0; i < entries; ++i)
        tags.push_back(std::uint16_t(ImageBytes::Uint(file.data() + directory + 2 + 12 * i, 2, little)));
    return tags;
}

Bytes Hidden(Bytes file, std::uint16_t tag)
{
    const bool little = file[0] == 'I';
    const std::uint64_t directory = ImageBytes::Uint(file.data() + 4, 4, little);
    const std::uint64_t entries = ImageBytes::Uint(file.data() + directory, 2, little);
    for (std::uint64_t i = 0; i < entries; ++i)
    {
        std::uint8_t* entry = file.data() + directory + 2 + 12 * i;
        if (ImageBytes::Uint(entry, 2, little) == tag)
            ImageBytes::PutUint(entry, TIFFTAG_FREEOFFSETS, 2, little);
    }
    return file;
}

// How libtiff's reading of a directory takes an entry of each tag it knows.

enum class Reading
{
    Own,       // libtiff holds it (or what it says) as a field of its own, or refuses the directory by it
    Custom,    // libtiff holds it as a custom value, as it stands
    NotRead,   // libtiff passes over it, saying nothing
    Undecided, // libtiff said something of every value tried, and held nothing of them
};

// The directory each probe adds one entry to: 8 x 8 of grey and alpha, 8 bits each, in one strip
// of the compression given.
std::vector<Entry> ProbeBase(std::uint16_t compression)
{
    return {{TIFFTAG_IMAGEWIDTH, kShort, {8}},
            {TIFFTAG_IMAGELENGTH, kShort, {8}},
            {TIFFTAG_BITSPERSAMPLE, kShort, {8, 8}},
            {TIFFTAG_COMPRESSION, kShort, {compression}},
            {TIFFTAG_PHOTOMETRIC, kShort, {PHOTOMETRIC_MINISBLACK}},
            {TIFFTAG_STRIPOFFSETS, kLong, {0}, 0},
            {TIFFTAG_SAMPLESPERPIXEL, kShort, {2}},
            {TIFFTAG_ROWSPERSTRIP, kShort, {8}},
            {TIFFTAG_STRIPBYTECOUNTS, kLong, {128}},
            {TIFFTAG_EXTRASAMPLES, kShort, {EXTRASAMPLE_UNASSALPHA}}};
}

Bytes ProbeFile(const std::vector<Entry>& entries)
{
    return Sorted(entries, {Bytes(128, 0x5A)});
}

// The entries tried for a tag, as libtiff describes it: of its type (a SHORT or a DOUBLE where it
// takes any); of its count, or where that varies, of the counts the base's samples and colours make
// (one, a value a sample, a table of 8 bits for one colour or three); every value 1, then 2 (a
// string: `count` - 1 letters).
std::vector<Entry> ProbeEntries(std::uint16_t tag, const TIFFField* field)
{
    std::vector<std::uint16_t> types = {std::uint16_t(TIFFFieldDataType(field))};
    if (types[0] == TIFF_NOTYPE)
        types = {TIFF_SHORT, TIFF_DOUBLE};
    const int readCount = TIFFFieldReadCount(field);
    const std::vector<std::uint32_t> counts = readCount > 0 ? std::vector<std::uint32_t>{std::uint32_t(readCount)}
                                              : readCount == TIFF_SPP
                                                  ? std::vector<std::uint32_t>{2, 1}
                                                  : std::vector<std::uint32_t>{1, 2, 3, 6, 256, 768};
    std::vector<Entry> entries;
    for (const std::uint16_t type : types)
        for (const std::uint32_t count : counts)
            for (const std::uint32_t value : {1u, 2u})
            {
                std::vector<std::uint32_t> values(count, value);
                if (type == TIFF_ASCII)
                {
                    std::fill(values.begin(), values.end(), std::uint32_t('a'));
                    values.back() = 0;
                }
                entries.push_back({tag, type, values});
            }
    return entries;
}

struct Probed
{
    Reading reading = Reading::NotRead;
    std::string how;
};

// What libtiff's reading of the base directory of `compression` makes of one more entry of the tag:
// a directory it refuses, a custom value, or a field of its own (the tag's, or another's that it
// holds for it).
Probed Probe(std::uint16_t compression, std::uint16_t tag, const TIFFField* field,
             const std::map<std::uint16_t, const TIFFField*>& known, const std::set<std::uint16_t>& heldByTheBase)
{
    std::vector<Entry> base = ProbeBase(compression);
    const bool inTheBase =
        std::any_of(base.begin(), base.end(), [tag](const Entry& entry) { return entry.tag == tag; });
    const std::vector<Entry> tried = inTheBase ? std::vector<Entry>{Entry{}} : ProbeEntries(tag, field);
    bool said = false;
    for (const Entry& entry : tried)
    {
        std::vector<Entry> entries = base;
        if (!inTheBase)
            entries.push_back(entry);
        const Bytes file = ProbeFile(entries);
        const TiffFilesTest::LibtiffOnBytes opened(file);
        if (!opened.Tiff())
            return {Reading::Own, "refuses the directory by it"};
        const std::set<std::uint16_t> custom = opened.CustomValues();
        if (custom.count(tag))
            return {Reading::Custom, ""};
        if (Holds(opened.Tiff(), tag))
            return {Reading::Own, "holds it"};
        for (const auto& [other, otherField] : known)
            if (other != tag && !custom.count(other) &&
                Holds(opened.Tiff(), other) != (heldByTheBase.count(other) != 0))
                return {Reading::Own, std::string("holds ") + TIFFFieldName(otherField) + " for it"};
        said = said || opened.Messages() > 0;
    }
    return {said ? Reading::Undecided : Reading::NotRead, ""};
}

// The custom values libtiff asks for while it draws a picture.

struct Asking
{
    TIFFVGetMethod parent = nullptr;
    std::set<std::uint32_t> tags;
};

constexpr const char* kAsking = "tags asked for";

int AskedFor(TIFF* tiff, std::uint32_t tag, va_list values)
{
    Asking* asking = static_cast<Asking*>(TIFFGetClientInfo(tiff, kAsking));
    asking->tags.insert(tag);
    return asking->parent(tiff, tag, values);
}

// The tags of a directory's entries that libtiff asks its tag methods for while it draws the file's
// picture as the loader has it drawn (TIFFReadRGBAImageOriented, the top row first), and whether
// the directory holds a custom value (where it holds none libtiff asks for no custom value at all).
// Nothing where libtiff refuses the directory.
std::set<std::uint16_t> AskedWhileDrawn(const Bytes& file, bool* opened, bool* holdsACustomValue)
{
    const TiffFilesTest::LibtiffOnBytes reading(file);
    *opened = reading.Tiff() != nullptr;
    if (!*opened)
        return {};
    TIFF* tiff = reading.Tiff();
    *holdsACustomValue = TIFFGetTagListCount(tiff) > 0;
    Asking asking;
    TIFFTagMethods* methods = TIFFAccessTagMethods(tiff);
    asking.parent = methods->vgetfield;
    methods->vgetfield = AskedFor;
    TIFFSetClientInfo(tiff, &asking, kAsking);
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    static_cast<void>(TIFFReadRGBAImageOriented(tiff, width, height, pixels.data(), ORIENTATION_TOPLEFT, 1));
    methods->vgetfield = asking.parent;
    std::set<std::uint16_t> tags;
    for (const std::uint32_t tag : asking.tags)
        if (tag <= 0xFFFF) // beyond are libtiff's pseudo-tags, settings of a handle, never in a file
            tags.insert(std::uint16_t(tag));
    return tags;
}

// Kept tags that cannot change the picture or its refusal, and why: libtiff holds them, and its
// reading of the image draws by none of them. Where a form carries one, hiding it changes nothing.
const std::map<std::uint16_t, const char*>& Inert()
{
    static const std::map<std::uint16_t, const char*> inert = {
        {TIFFTAG_SUBFILETYPE, "what the picture is among the file's pictures: the first is drawn whatever it is"},
        {TIFFTAG_THRESHHOLDING, "how a bilevel picture was made"},
        {TIFFTAG_XRESOLUTION, "the size on paper"},
        {TIFFTAG_YRESOLUTION, "the size on paper"},
        {TIFFTAG_RESOLUTIONUNIT, "the size on paper"},
        {TIFFTAG_XPOSITION, "the place on paper"},
        {TIFFTAG_YPOSITION, "the place on paper"},
        {TIFFTAG_PAGENUMBER, "the place among pages"},
        {TIFFTAG_HALFTONEHINTS, "how to print it"},
        {TIFFTAG_TRANSFERFUNCTION, "libtiff's RGBA interface draws the samples as they are"},
        {TIFFTAG_SUBIFD, "other pictures' directories, never read for the first"},
        {TIFFTAG_INKNAMES, "the inks' names: separated pictures are drawn by their ink set"},
        {TIFFTAG_NUMBEROFINKS, "the inks' count: separated pictures are drawn by their ink set"},
        {TIFFTAG_YCBCRPOSITIONING, "libtiff upsamples chroma the same wherever it is sited"},
        {TIFFTAG_GROUP4OPTIONS, "libtiff's G4 decoder has no option to follow (no uncompressed mode)"},
        {TIFFTAG_BADFAXLINES, "a fax receiver's account of what it received"},
        {TIFFTAG_CLEANFAXDATA, "a fax receiver's account of what it received"},
        {TIFFTAG_CONSECUTIVEBADFAXLINES, "a fax receiver's account of what it received"},
        {TIFFTAG_JPEGPROC, "libtiff's old JPEG reading decodes what the stream says, as baseline"},
    };
    return inert;
}

// The derivation.

struct Derived
{
    std::map<std::uint16_t, std::string> names;
    std::map<std::uint16_t, std::string> kept; // each kept tag, and why
    std::set<std::uint16_t> custom, notRead;
    std::vector<std::string> undecided, formsWithoutACustomValue;
};

Derived Derive(const std::vector<Form>& forms)
{
    Derived derived;
    auto keep = [&](std::uint16_t tag, const std::string& why) { derived.kept.emplace(tag, why); };

    const Bytes plain = ProbeFile(ProbeBase(COMPRESSION_NONE));
    const TiffFilesTest::LibtiffOnBytes plainOpened(plain);
    EXPECT_NE(plainOpened.Tiff(), nullptr);
    if (!plainOpened.Tiff())
        return derived;
    const std::map<std::uint16_t, const TIFFField*> plainKnown = KnownTags(plainOpened.Tiff());

    TIFFCodec* codecs = TIFFGetConfiguredCODECs();
    for (const TIFFCodec* codec = codecs; codec && codec->name; ++codec)
    {
        SCOPED_TRACE(codec->name);
        const Bytes base = ProbeFile(ProbeBase(codec->scheme));
        const TiffFilesTest::LibtiffOnBytes opened(base);
        EXPECT_NE(opened.Tiff(), nullptr) << "libtiff reads the probes' directory";
        if (!opened.Tiff())
            continue;
        const std::map<std::uint16_t, const TIFFField*> known = KnownTags(opened.Tiff());
        const std::set<std::uint16_t> baseCustom = opened.CustomValues();
        std::set<std::uint16_t> heldByTheBase;
        for (const auto& [tag, field] : known)
        {
            derived.names.emplace(tag, TIFFFieldName(field));
            if (!baseCustom.count(tag) && Holds(opened.Tiff(), tag))
                heldByTheBase.insert(tag);
        }
        for (const auto& [tag, field] : known)
        {
            // A field the codec adds (or gives anew): its decoding's own.
            const auto plainField = plainKnown.find(tag);
            if (plainField == plainKnown.end() || plainField->second != field)
                keep(tag, std::string("a field of the ") + codec->name + " codec");
            const Probed probed = Probe(codec->scheme, tag, field, known, heldByTheBase);
            switch (probed.reading)
            {
            case Reading::Own:
                keep(tag, "libtiff " + probed.how);
                break;
            case Reading::Custom:
                derived.custom.insert(tag);
                break;
            case Reading::NotRead:
                derived.notRead.insert(tag);
                break;
            case Reading::Undecided:
                derived.undecided.push_back(std::string(TIFFFieldName(field)) + " (" + codec->name + ")");
                break;
            }
        }
    }
    _TIFFfree(codecs);

    for (const Form& form : forms)
    {
        bool opened = false, holdsACustomValue = false;
        for (const std::uint16_t tag : AskedWhileDrawn(form.file, &opened, &holdsACustomValue))
            keep(tag, "asked for while libtiff draws \"" + form.name + "\"");
        if (opened && !holdsACustomValue)
            derived.formsWithoutACustomValue.push_back(form.name);
    }
    return derived;
}

std::string NameOf(const Derived& derived, std::uint16_t tag)
{
    const auto name = derived.names.find(tag);
    return std::to_string(tag) + " (" + (name == derived.names.end() ? "unknown to libtiff" : name->second) + ")";
}

// The list the decode keeps is the list derived from libtiff: every tag libtiff holds of a directory
// as its own or as its codecs', and every custom value its drawing of a form asks for; no other
// (a custom value it never asks for, a tag it passes over or does not know). Printed as derived.
TEST(TiffTags, TheTagsReadForTheImageAreTheTagsLibtiffsReadingOfTheImageUses)
{
    const std::vector<Form> forms = Forms();
    const Derived derived = Derive(forms);
    for (const std::string& tag : derived.undecided)
        ADD_FAILURE() << tag << ": libtiff held no value tried of it, and said something of each";
    for (const std::string& form : derived.formsWithoutACustomValue)
        ADD_FAILURE() << "\"" << form << "\" holds no custom value: libtiff asks for none while it draws it";
    // What hiding is for stays hidden: a file's words about itself, which may be megabytes.
    for (const std::uint16_t tag : {TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_ICCPROFILE, TIFFTAG_XMLPACKET, TIFFTAG_PHOTOSHOP})
    {
        EXPECT_TRUE(derived.custom.count(tag)) << NameOf(derived, tag) << " is held as a custom value";
        EXPECT_FALSE(derived.kept.count(tag)) << NameOf(derived, tag) << " is kept";
    }
    const std::string version = TIFFGetVersion();
    std::printf("%s: %zu tags known, %zu kept, %zu held as custom values, %zu passed over\n",
                version.substr(0, version.find('\n')).c_str(), derived.names.size(), derived.kept.size(),
                derived.custom.size(), derived.notRead.size());
    for (const auto& [tag, why] : derived.kept)
        std::printf("  %s: %s\n", NameOf(derived, tag).c_str(), why.c_str());
    for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag)
    {
        const auto derivedTag = derived.kept.find(std::uint16_t(tag));
        const bool kept = TiffTags::ReadForTheImage(std::uint16_t(tag));
        if (derivedTag != derived.kept.end() && !kept)
            ADD_FAILURE() << NameOf(derived, std::uint16_t(tag)) << " is hidden, where " << derivedTag->second;
        if (derivedTag == derived.kept.end() && kept)
            ADD_FAILURE() << NameOf(derived, std::uint16_t(tag))
                          << " is kept, where libtiff's reading of the image does not use it";
    }
}

// Every form is drawn, or refused, as the loader draws it; each kept tag is shown changing what the
// loader makes of a form where hidden, or is one of those that cannot (Inert), and hiding those
// where a form carries them changes nothing.
TEST(TiffTags, EachKeptTagChangesAFormsPictureOrRefusalWhereHiddenOrCannot)
{
    std::map<std::uint16_t, std::string> proved;
    std::set<std::uint16_t> inertCarried;
    for (const Form& form : Forms())
    {
        SCOPED_TRACE(form.name);
        const DecodeFormsTest::Result loader = DecodeFormsTest::LoaderResult(form.file, "tiff", SIZE_MAX);
        EXPECT_EQ(loader.decoded, form.decodes) << "the loader draws it";
        DecodeFormsTest::ExpectAsTheLoader(form.file, "tiff", form.decodes);
        const std::vector<std::uint16_t> carried = EntryTags(form.file);
        for (const std::uint16_t tag : carried)
        {
            const bool proves = std::count(form.proves.begin(), form.proves.end(), tag) > 0;
            if (!proves && !Inert().count(tag))
                continue;
            if (!proves)
                inertCarried.insert(tag);
            const bool changes = !(DecodeFormsTest::LoaderResult(Hidden(form.file, tag), "tiff", SIZE_MAX) == loader);
            if (proves)
            {
                EXPECT_TRUE(changes) << "hiding " << tag << " changes nothing";
                if (changes)
                    proved.emplace(tag, form.name);
            }
            else
            {
                EXPECT_FALSE(changes) << "hiding " << tag << " changes what the loader makes of it";
            }
        }
        for (const std::uint16_t tag : form.proves)
        {
            EXPECT_TRUE(std::count(carried.begin(), carried.end(), tag)) << "it carries " << tag;
            EXPECT_TRUE(TiffTags::ReadForTheImage(tag)) << tag << " is kept";
        }
    }
    for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag)
    {
        if (!TiffTags::ReadForTheImage(std::uint16_t(tag)))
            continue;
        const bool inert = Inert().count(std::uint16_t(tag)) > 0, shown = proved.count(std::uint16_t(tag)) > 0;
        EXPECT_TRUE(inert || shown) << tag << " is kept, and no form shows it changing the picture or its refusal";
        EXPECT_FALSE(inert && shown) << tag << " is said to change nothing, and changes \""
                                     << proved[std::uint16_t(tag)] << "\"";
    }
    for (const auto& [tag, why] : Inert())
    {
        EXPECT_TRUE(TiffTags::ReadForTheImage(tag)) << tag << " (" << why << ") is said to be kept";
        EXPECT_TRUE(inertCarried.count(tag)) << tag << " (" << why << ") is carried by no form";
    }
    for (const auto& [tag, form] : proved)
        std::printf("  %u changes \"%s\" where hidden\n", unsigned(tag), form.c_str());
}

} // namespace
} // namespace TiffTagsTest
