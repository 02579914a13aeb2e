#pragma once

namespace zantor::gui
{
// Process-wide cache of loaded skins (placeholder until the window is built).
class SkinCache
{
};
} // namespace zantor::gui
