#include "ui/font_texture.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui_impl_opengl3.h>

#include <cstdint>

namespace zorbel::ui {

void upload_font_texture(ImFontAtlas& atlas) {
    unsigned char* alpha = nullptr;
    int width = 0, height = 0;
    if (!atlas.TexPixelsUseColors && !atlas.TexPixelsRGBA32) atlas.GetTexDataAsAlpha8(&alpha, &width, &height);
    if (!alpha || width <= 0 || height <= 0) {
        ImGui_ImplOpenGL3_NewFrame();  // the back end's own RGBA upload
        atlas.ClearTexData();
        return;
    }

    GLint last_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, alpha);
    // The shader reads white with the coverage as alpha, as from the RGBA atlas.
    const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));

    // The back end makes its shaders and buffers with its first NewFrame, and its font texture with
    // them from whatever the atlas holds: a one-texel stand-in, deleted right after.
    atlas.ClearTexData();
    atlas.TexWidth = atlas.TexHeight = 1;
    atlas.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *atlas.TexPixelsRGBA32 = IM_COL32_WHITE;
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    atlas.ClearTexData();
    atlas.TexWidth = width;
    atlas.TexHeight = height;
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)));
}

}  // namespace zorbel::ui
