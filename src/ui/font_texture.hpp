#pragma once
#include <imgui.h>

namespace zorbel::ui {

// Puts the built font atlas on the GPU as a one-channel texture and frees the atlas pixels. Call
// once, after ImGui_ImplOpenGL3_Init and before the first frame. The OpenGL back end would convert
// the atlas into an RGBA copy in memory and upload that: four bytes a texel, which a software
// renderer keeps in this process, for glyphs that only carry coverage. Falls back to the back
// end's own upload when the atlas holds colour.
void upload_font_texture(ImFontAtlas& atlas);

}  // namespace zorbel::ui
