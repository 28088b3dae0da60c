/*
 * Turns a LogFont into a shared, immutable Font. CreateFontIndirect cuts the face name, has the
 * FontRegistry resolve a face and its bold and italic simulations, and computes the metrics and
 * decorations for the wanted size. It then takes the face's FontSize for that scale, so fonts of
 * one face and scale share their glyphs.
 */
#include "platform/Font.h"

#include "platform/FontFace.h"
#include "platform/FontRegistry.h"
#include "platform/PlatformErrors.h"

namespace Platform
{

Font::Font(const LogFont& logFont, std::shared_ptr<FontFace> face, std::shared_ptr<FontSize> size,
           const TEXTMETRICW& metrics, const FontDecorations& decorations, std::wstring familyName,
           std::wstring fullName)
    : m_logFont(logFont), m_face(std::move(face)), m_size(std::move(size)), m_metrics(metrics),
      m_decorations(decorations), m_familyName(std::move(familyName)), m_fullName(std::move(fullName))
{
    // The name is cut here as well, so a Font built directly still reports at most 31 face
    // characters.
    if (m_logFont.faceName.size() > kFaceNameCharacters)
        m_logFont.faceName.resize(kFaceNameCharacters);
}

Font::~Font() = default;

FontHandle CreateFontIndirect(const LogFont& logFont)
{
    LogFont wanted = logFont;
    if (wanted.faceName.size() > kFaceNameCharacters)
        wanted.faceName.resize(kFaceNameCharacters);
    FontResolution resolution;
    std::uint32_t error = ERROR_SUCCESS;
    // On failure, the code Resolve reports becomes the thread's last error and the handle is null.
    if (!FontRegistry::Get().Resolve(wanted, &resolution, &error))
    {
        SetLastError(error);
        return nullptr;
    }
    const FontRealization realized =
        RealizeFont(resolution.face->Metrics(), wanted, resolution.emboldened, resolution.oblique);
    // SizeFor returns the size the face already keeps for an equal scale, and it may trim idle
    // sizes across all faces.
    std::shared_ptr<FontSize> size = resolution.face->SizeFor(realized.scale);
    return std::make_shared<const Font>(wanted, resolution.face, std::move(size), realized.metrics,
                                        realized.decorations, std::move(resolution.familyName),
                                        std::move(resolution.fullName));
}

} // namespace Platform
