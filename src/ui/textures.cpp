#include "ui/textures.hpp"

#include <GL/gl.h>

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

}  // namespace

TextureStore::~TextureStore() {
    if (!gl_) return;
    for (auto& [name, entry] : entries_)
        if (entry.id) glDeleteTextures(1, &entry.id);
}

ImTextureID TextureStore::get(const std::string& name, const std::shared_ptr<const Picture>& picture) {
    if (!gl_ || !picture || picture->empty() ||
        picture->rgba.size() < static_cast<std::size_t>(picture->width) * picture->height * 4)
        return nullptr;
    Entry& entry = entries_[name];
    if (entry.id == 0 || entry.raw != picture.get() || entry.source.expired()) {
        if (entry.id) glDeleteTextures(1, &entry.id);
        entry.id = upload(*picture);
        entry.raw = picture.get();
        entry.source = picture;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(entry.id));
}

}  // namespace zorbel::ui
