#pragma once

#include "model/json.h"

#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

namespace velacast {

// custom marks settings changed field by field; the other two are fixed sets of values.
enum class ScreenSharePreset { lowLatency, quality, custom };

[[nodiscard]] QString enumName(ScreenSharePreset preset);
[[nodiscard]] std::optional<ScreenSharePreset> screenSharePresetFromName(QStringView name);
// "ScreenSharePreset.lowLatency".
[[nodiscard]] QString toString(ScreenSharePreset preset);

// How this instance shares its screen and how often a viewer refreshes. Immutable.
class ScreenShareSettings
{
public:
    // Fields that copyWith may replace; a field left empty keeps the current value.
    struct Changes
    {
        std::optional<int> width;
        std::optional<int> height;
        std::optional<int> jpegQuality;
        std::optional<int> targetFps;
        std::optional<int> viewerRefreshMs;
    };

    // The quality preset.
    ScreenShareSettings() = default;
    ScreenShareSettings(ScreenSharePreset preset, int width, int height, int jpegQuality, int targetFps,
                        int viewerRefreshMs);

    // 540×960, JPEG 50, 15 fps, viewer every 150 ms.
    [[nodiscard]] static ScreenShareSettings lowLatency();
    // 720×1280, JPEG 65, 10 fps, viewer every 300 ms.
    [[nodiscard]] static ScreenShareSettings quality();

    [[nodiscard]] ScreenSharePreset preset() const { return m_preset; }
    [[nodiscard]] int width() const { return m_width; }
    [[nodiscard]] int height() const { return m_height; }
    [[nodiscard]] int jpegQuality() const { return m_jpegQuality; }
    [[nodiscard]] int targetFps() const { return m_targetFps; }
    [[nodiscard]] int viewerRefreshMs() const { return m_viewerRefreshMs; }

    // The result's preset is always custom, even without changes. Values are taken as given (no clamping).
    [[nodiscard]] ScreenShareSettings copyWith(const Changes &changes = {}) const;

    // {"width", "height", "jpegQuality", "targetFps", "viewerRefreshMs", "preset"}.
    [[nodiscard]] Json toMap() const;
    // Missing or null numbers take the quality values; numbers are truncated toward zero and clamped to
    // width 360..1080, height 640..1920, jpegQuality 30..90, targetFps 5..30, viewerRefreshMs 100..1000.
    // An unknown or mistyped preset reads as quality. Fails (nullopt, *error set) when the value is no object or a
    // number member holds another type.
    [[nodiscard]] static std::optional<ScreenShareSettings> fromMap(const Json &map, QString *error = nullptr);

    friend bool operator==(const ScreenShareSettings &, const ScreenShareSettings &) = default;

private:
    ScreenSharePreset m_preset = ScreenSharePreset::quality;
    int m_width = 720;
    int m_height = 1280;
    int m_jpegQuality = 65;
    int m_targetFps = 10;
    int m_viewerRefreshMs = 300;
};

} // namespace velacast

Q_DECLARE_METATYPE(velacast::ScreenSharePreset)
Q_DECLARE_METATYPE(velacast::ScreenShareSettings)
