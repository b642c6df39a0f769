#pragma once

#include "ui/WarningView.h"

#include <string>

class RenderLoop;

// The settings behind the download boxes: where each outside free product is downloaded and
// the line that introduces it. Each is a controller setting; an empty setting reads the
// default here, a reserved example address that a user or an installer replaces.
namespace RackDownloads
{
inline constexpr const char* kSurgeAddressKey = "surge xt download";
inline constexpr const char* kPodolskiAddressKey = "podolski download";
inline constexpr const char* kEffectsAddressKey = "byod download";
inline constexpr const char* kPodolskiDescriptionKey = "podolski description";
inline constexpr const char* kEffectsDescriptionKey = "byod description";
inline constexpr const char* kSurgeAddress = "https://www.example.com/downloads/surge-xt";
inline constexpr const char* kPodolskiAddress = "https://www.example.com/downloads/podolski";
inline constexpr const char* kEffectsAddress = "https://www.example.com/downloads/byod";
inline constexpr const char* kSurgeDescription = "Surge XT is an awesome open-source synthesizer.";
inline constexpr const char* kPodolskiDescription = "Podolski is a free, lightweight synthesizer from an independent maker.";
inline constexpr const char* kEffectsDescription = "BYOD is an awesome open-source guitar effects package from an independent maker.";
inline constexpr const char* kSurgeButton = "DOWNLOAD SURGE XT";
inline constexpr const char* kPodolskiButton = "DOWNLOAD PODOLSKI";
inline constexpr const char* kEffectsButton = "DOWNLOAD BYOD";

// The setting's value, or `fallback` while it is empty. [any]
std::string Setting (ModuleAPI& api, const char* key, const char* fallback);
} // namespace RackDownloads

// A message box for a notification that names an outside free product a patch needs: the
// notification, a line introducing the product and a download button that opens the product's
// page in the web browser (http and https addresses only) and closes the box in the same frame.
// A click anywhere else closes the box without opening anything. It builds on WarningView's
// textures (the button texture holds the download button) and replaces its drawing. [gl]
class DownloadPluginWarningView : public WarningView
{
public:
    static constexpr float kLightValue = 0.5f;
    static constexpr int kTextFlags = 3;
    static constexpr int kTextFont = 1;

    DownloadPluginWarningView (ModuleAPI& hostApi, RenderLoop& root, const std::string& message,
                               const std::string& description, const std::string& buttonText,
                               const std::string& downloadAddress);

    // The light at the pointer, the veil, the box with three text cells and the button.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    const std::string& GetAddress() const noexcept { return address; }
    // The box of a view sprite (the largest centred rectangle of aspect 2.5) and its button.
    static Sprite BoxOf (const Sprite& sprite) noexcept { return sprite.FitAspect (kBoxAspect); }
    static Sprite ButtonOf (const Sprite& box) noexcept { return box.Sub (0.3f, 0.8f, 0.4f, 0.1f); }

private:
    std::string address;
};

// The box for the guitar effects package: the same box with its own description, button text
// and download address, each a setting (RackDownloads). [gl]
class EffectsPackageWarningView final : public DownloadPluginWarningView
{
public:
    EffectsPackageWarningView (ModuleAPI& hostApi, RenderLoop& root, const std::string& message);
};
