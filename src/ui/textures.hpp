#pragma once
#include <map>
#include <memory>
#include <string>

#include <imgui.h>

#include "core/messages.hpp"

namespace zorbel::ui {

// GPU copies of the pictures the core holds. A picture is uploaded the first time it is drawn
// and again only when the core replaces it (a new shared pointer under the same name).
// Without an OpenGL context (headless tests) nothing is uploaded and lookups give no texture.
class TextureStore {
public:
    explicit TextureStore(bool gl_available) : gl_(gl_available) {}
    ~TextureStore();
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // The texture for `name`, uploading `picture` when it is new; null id when there is none.
    ImTextureID get(const std::string& name, const std::shared_ptr<const Picture>& picture);

private:
    struct Entry {
        std::weak_ptr<const Picture> source;
        const Picture* raw = nullptr;
        unsigned int id = 0;
    };
    bool gl_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zorbel::ui
