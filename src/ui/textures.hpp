#pragma once
#include <map>
#include <memory>

#include <imgui.h>

#include "core/app/messages.hpp"

namespace zorbel::ui {

// GPU copies of the pictures the core holds. A picture becomes a texture the first time it is
// drawn; its decoded pixels are then dropped (its size stays), and the texture lives as long as
// the picture object does, or is handed on to the next picture of its size. Without an OpenGL context (headless tests) nothing is uploaded, the
// pixels stay, and lookups give no texture.
class TextureStore {
public:
    explicit TextureStore(bool gl_available) : gl_(gl_available) {}
    ~TextureStore();
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // The texture of `picture`, made now when it has none; null id when there is none to make.
    ImTextureID get(const ShownPicture& picture);
    // Deletes the textures of pictures nobody holds any more; once per frame.
    void collect();
    // True once after a texture was made or deleted: texture names are reused, so a frame whose
    // draw commands are all the same may still show a different picture.
    bool take_changed();

private:
    struct Entry {
        std::weak_ptr<Picture> source;
        unsigned int id = 0;
        int width = 0;
        int height = 0;
    };
    // Takes out of the store a texture of that size whose picture is gone; 0 when there is none.
    unsigned int take_let_go(int width, int height);
    bool gl_;
    bool changed_ = false;
    std::map<const Picture*, Entry> entries_;
};

}  // namespace zorbel::ui
