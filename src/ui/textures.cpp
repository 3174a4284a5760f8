#include "ui/textures.hpp"

// GLFW brings the system's OpenGL header in the form each system needs; glext.h adds what the
// OpenGL 1.1 header of Windows lacks.
#include <GLFW/glfw3.h>
#include <GL/glext.h>

namespace zorbel::ui {
namespace {

unsigned int upload(const Picture& picture) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 picture.rgba.data());
    return id;
}

ImTextureID as_texture_id(unsigned int id) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }

}  // namespace

TextureStore::~TextureStore() {
    if (!gl_) return;
    for (auto& [picture, entry] : entries_) glDeleteTextures(1, &entry.id);
}

ImTextureID TextureStore::get(const ShownPicture& picture) {
    if (!gl_ || !picture || picture->empty()) return nullptr;
    auto it = entries_.find(picture.get());
    // The same address under another object means the old picture is gone.
    if (it != entries_.end() && it->second.source.lock() == picture) return as_texture_id(it->second.id);
    if (picture->rgba.size() < static_cast<std::size_t>(picture->width) * picture->height * 4) return nullptr;
    if (it != entries_.end()) {
        glDeleteTextures(1, &it->second.id);
        entries_.erase(it);
    }
    // Textures of pictures let go of (a replaced background) go before the new one is made, so the
    // two are never held at once.
    collect();
    const unsigned int id = upload(*picture);
    entries_[picture.get()] = Entry{picture, id};
    // The GPU holds the picture now; the decoded copy is not needed again.
    picture->rgba = {};
    changed_ = true;
    return as_texture_id(id);
}

void TextureStore::collect() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (!it->second.source.expired()) {
            ++it;
            continue;
        }
        glDeleteTextures(1, &it->second.id);
        it = entries_.erase(it);
        changed_ = true;
    }
}

bool TextureStore::take_changed() {
    const bool changed = changed_;
    changed_ = false;
    return changed;
}

}  // namespace zorbel::ui
