# Every third-party library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(TinyGLTF REQUIRED)
find_package(tinyobjloader REQUIRED)
find_package(SDL2 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GLEW REQUIRED)
find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
find_package(Open3D REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(XERCES REQUIRED IMPORTED_TARGET xerces-c)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)

# What the framework library needs (light headers only; Open3D stays separate).
add_library(kelvane_deps INTERFACE)
target_link_libraries(kelvane_deps INTERFACE
  nlohmann_json::nlohmann_json Eigen3::Eigen TinyGLTF::TinyGLTF tinyobjloader::tinyobjloader
  PkgConfig::STB SDL2::SDL2 OpenMP::OpenMP_CXX Threads::Threads)

# OpenGL: GLEW for the entry points, EGL for the headless contexts of tests and the host simulator.
add_library(kelvane_gl INTERFACE)
target_link_libraries(kelvane_gl INTERFACE GLEW::GLEW OpenGL::OpenGL OpenGL::EGL)

# Dear ImGui 1.86 (static, PIC) with its OpenGL 3 back end, which the package ships as source.
set(IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(kelvane_imgui STATIC ${IMGUI_BACKEND_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(kelvane_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(kelvane_imgui PUBLIC PkgConfig::IMGUI kelvane_gl ${CMAKE_DL_LIBS})
if(KELVANE_SANITIZE)
  # The package's GL loader fills its 53-slot pointer array from a 54-name list; the extra pointer
  # lands in the union's named-member view, which is large enough. Not our code: no bounds check.
  target_compile_options(kelvane_imgui PRIVATE -fno-sanitize=bounds)
endif()

# Open3D's headers are heavy: only the translation units that call it link this.
add_library(kelvane_open3d INTERFACE)
target_link_libraries(kelvane_open3d INTERFACE Open3D::Open3D)

# SVG drawing (the viewer's icons): librsvg over cairo, seen only by formats/svg_image.cpp.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
