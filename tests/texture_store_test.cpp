// Textures of the shown pictures, on a real OpenGL context of a hidden window on the test display.
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "picture_fixtures.hpp"
#include "ui/textures.hpp"

namespace zorbel::ui {
namespace {

class GlContext {
public:
    GlContext() {
        if (!glfwInit()) return;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(64, 64, "textures", nullptr, nullptr);
        if (window_) glfwMakeContextCurrent(window_);
    }
    ~GlContext() {
        if (window_) glfwDestroyWindow(window_);
        glfwTerminate();
    }
    bool ready() const { return window_ != nullptr; }

private:
    GLFWwindow* window_ = nullptr;
};

unsigned int gl_id(ImTextureID id) { return static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(id)); }

std::vector<std::uint8_t> texture_pixels(unsigned int id, int w, int h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

TEST(TextureStore, DropsThePixelsAndHandsATextureOnToTheNextPictureOfItsSize) {
    GlContext gl;
    ASSERT_TRUE(gl.ready()) << "no OpenGL context on the test display";
    TextureStore store(true);

    auto first = std::make_shared<Picture>(test::solid_picture(8, 4, 10, 20, 30));
    const ImTextureID first_id = store.get(first);
    ASSERT_NE(first_id, nullptr);
    EXPECT_TRUE(store.take_changed());
    // The decoded copy is gone for real, its memory included; the size stays.
    EXPECT_EQ(first->rgba.capacity(), 0u);
    EXPECT_EQ(first->width, 8);
    EXPECT_EQ(store.get(first), first_id);
    EXPECT_FALSE(store.take_changed());

    // A refreshed background of the same size takes over the texture, with its own pixels.
    first.reset();
    auto second = std::make_shared<Picture>(test::solid_picture(8, 4, 200, 100, 50));
    const std::vector<std::uint8_t> expected = second->rgba;
    EXPECT_EQ(store.get(second), first_id);
    EXPECT_TRUE(store.take_changed());
    EXPECT_EQ(texture_pixels(gl_id(first_id), 8, 4), expected);

    // Another size gets a texture of its own; a texture whose picture is gone and that no picture
    // took over is deleted.
    const auto other = std::make_shared<Picture>(test::solid_picture(3, 5));
    const ImTextureID other_id = store.get(other);
    EXPECT_NE(other_id, first_id);
    EXPECT_EQ(glIsTexture(gl_id(first_id)), GL_TRUE);  // its picture is still held
    second.reset();
    store.collect();
    EXPECT_EQ(glIsTexture(gl_id(first_id)), GL_FALSE);
    EXPECT_EQ(glIsTexture(gl_id(other_id)), GL_TRUE);
}

}  // namespace
}  // namespace zorbel::ui
