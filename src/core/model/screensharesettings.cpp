/*
 * Defines screen-share capture and viewer settings, with two fixed presets, copies marked custom,
 * and a JSON map form. fromMap reads each numeric member through a helper that truncates it and
 * clamps it to a fixed range, so out-of-range input is corrected rather than refused. Only a
 * present member of the wrong type fails. Missing or null members take the quality preset's
 * values.
 */
#include "model/screensharesettings.h"

#include "model/jsonreader.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velacast {

namespace {

// A JSON number truncated toward zero and clamped to [low, high]; nullopt for a value of another type.
std::optional<int> clampedNumber(const Json &value, int low, int high)
{
    // Unsigned values are clamped as unsigned, with the low bound raised to 0 so it cannot wrap;
    // e.g. width 5000 clamps to 1080.
    if (value.is_number_unsigned())
        return int(std::clamp<std::uint64_t>(value.get<std::uint64_t>(), std::uint64_t(std::max(low, 0)),
                                             std::uint64_t(high)));
    if (value.is_number_integer())
        return int(std::clamp<std::int64_t>(value.get<std::int64_t>(), low, high));
    // Clamping happens while still a double, so the cast to int stays in range; e.g. targetFps
    // 29.9 truncates to 29, and 1e10 clamps to the high bound.
    if (value.is_number_float())
        return int(std::clamp(std::trunc(value.get<double>()), double(low), double(high)));
    return std::nullopt;
}

} // namespace

QString enumName(ScreenSharePreset preset)
{
    switch (preset) {
    case ScreenSharePreset::lowLatency:
        return u"lowLatency"_s;
    case ScreenSharePreset::quality:
        return u"quality"_s;
    case ScreenSharePreset::custom:
        return u"custom"_s;
    }
    // Reached only for a value outside the listed enumerators, which gives an empty name.
    return {};
}

std::optional<ScreenSharePreset> screenSharePresetFromName(QStringView name)
{
    for (const auto preset : {ScreenSharePreset::lowLatency, ScreenSharePreset::quality, ScreenSharePreset::custom}) {
        if (name == enumName(preset))
            return preset;
    }
    return std::nullopt;
}

QString toString(ScreenSharePreset preset)
{
    return u"ScreenSharePreset."_s + enumName(preset);
}

ScreenShareSettings::ScreenShareSettings(ScreenSharePreset preset, int width, int height, int jpegQuality,
                                         int targetFps, int viewerRefreshMs)
    : m_preset(preset)
    , m_width(width)
    , m_height(height)
    , m_jpegQuality(jpegQuality)
    , m_targetFps(targetFps)
    , m_viewerRefreshMs(viewerRefreshMs)
{
}

ScreenShareSettings ScreenShareSettings::lowLatency()
{
    return {ScreenSharePreset::lowLatency, 540, 960, 50, 15, 150};
}

ScreenShareSettings ScreenShareSettings::quality()
{
    return {ScreenSharePreset::quality, 720, 1280, 65, 10, 300};
}

ScreenShareSettings ScreenShareSettings::copyWith(const Changes &changes) const
{
    // Every copy is marked custom, even one with no changes.
    return {ScreenSharePreset::custom,
            changes.width.value_or(m_width),
            changes.height.value_or(m_height),
            changes.jpegQuality.value_or(m_jpegQuality),
            changes.targetFps.value_or(m_targetFps),
            changes.viewerRefreshMs.value_or(m_viewerRefreshMs)};
}

Json ScreenShareSettings::toMap() const
{
    Json map = Json::object();
    map["width"] = m_width;
    map["height"] = m_height;
    map["jpegQuality"] = m_jpegQuality;
    map["targetFps"] = m_targetFps;
    map["viewerRefreshMs"] = m_viewerRefreshMs;
    map["preset"] = enumName(m_preset).toStdString();
    return map;
}

std::optional<ScreenShareSettings> ScreenShareSettings::fromMap(const Json &map, QString *error)
{
    JsonReader reader(map, "ScreenShareSettings");
    // A missing or null member falls back without error; a present non-number fails but still
    // yields the fallback, so reading goes on.
    const auto number = [&reader](const char *key, int fallback, int low, int high) {
        const Json *value = reader.findNonNull(key);
        if (!value)
            return fallback;
        const auto result = clampedNumber(*value, low, high);
        if (!result)
            reader.failMember(key, u"must be a number or null"_s);
        return result.value_or(fallback);
    };
    ScreenShareSettings s;
    // Fallbacks match the quality preset; e.g. width 200 becomes 360 and width 1080.5 becomes
    // 1080.
    s.m_width = number("width", 720, 360, 1080);
    s.m_height = number("height", 1280, 640, 1920);
    s.m_jpegQuality = number("jpegQuality", 65, 30, 90);
    s.m_targetFps = number("targetFps", 10, 5, 30);
    s.m_viewerRefreshMs = number("viewerRefreshMs", 300, 100, 1000);
    // An unknown or missing preset reads as quality, and it is not checked against the numbers, so
    // a map may name a preset its values do not match.
    s.m_preset = screenSharePresetFromName(reader.stringOrEmpty("preset")).value_or(ScreenSharePreset::quality);
    if (!reader.report(error))
        return std::nullopt;
    return s;
}

} // namespace velacast
