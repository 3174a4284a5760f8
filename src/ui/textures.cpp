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

// New pixels into an existing texture of the same size: its storage is reused, not doubled.
void refill(unsigned int id, const Picture& picture) {
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    picture.rgba.data());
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
    // A picture that replaces one let go of at the same size (a refreshed background) takes over its
    // texture; other textures of pictures let go of go before the new one is made. Either way the two
    // are never held at once.
    unsigned int id = take_let_go(picture->width, picture->height);
    collect();
    if (id != 0) refill(id, *picture);
    else id = upload(*picture);
    entries_[picture.get()] = Entry{picture, id, picture->width, picture->height};
    // The GPU holds the picture now; the decoded copy is not needed again. (Assigning {} would
    // only clear the vector and keep its memory.)
    std::vector<std::uint8_t>().swap(picture->rgba);
    changed_ = true;
    return as_texture_id(id);
}

unsigned int TextureStore::take_let_go(int width, int height) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second.source.expired() || it->second.width != width || it->second.height != height) continue;
        const unsigned int id = it->second.id;
        entries_.erase(it);
        return id;
    }
    return 0;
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
