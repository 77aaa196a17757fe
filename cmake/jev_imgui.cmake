# Dear ImGui, built from the source package that scripts/setup unpacks into the cache folder
# (Debian's 1.90.1+ds-1), as the static library jev_imgui with the SDL2 and OpenGL 3 backends
# and FreeType. The switches are in client/ui/imgui_config.h.
set(JEV_IMGUI_VERSION 1.90.1+ds-1)
if(DEFINED ENV{JEV_CACHE_DIR})
  set(jev_cache_default $ENV{JEV_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(jev_cache_default $ENV{XDG_CACHE_HOME}/jev)
else()
  set(jev_cache_default $ENV{HOME}/.cache/jev)
endif()
set(JEV_IMGUI_DIR ${jev_cache_default}/imgui-${JEV_IMGUI_VERSION} CACHE PATH "Dear ImGui's unpacked source")
if(NOT EXISTS ${JEV_IMGUI_DIR}/imgui.cpp)
  message(FATAL_ERROR "Dear ImGui's source is not in ${JEV_IMGUI_DIR}: run scripts/setup")
endif()
find_package(Freetype REQUIRED)
pkg_check_modules(IMGUI_GL REQUIRED IMPORTED_TARGET gl)
add_library(jev_imgui STATIC
  ${JEV_IMGUI_DIR}/imgui.cpp ${JEV_IMGUI_DIR}/imgui_draw.cpp ${JEV_IMGUI_DIR}/imgui_tables.cpp
  ${JEV_IMGUI_DIR}/imgui_widgets.cpp ${JEV_IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
  ${JEV_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp ${JEV_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp)
# Both the library and its users see the same switches.
target_compile_definitions(jev_imgui PUBLIC IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/client/ui/imgui_config.h")
# The library's headers are a system's: its warnings are not ours to fix.
target_include_directories(jev_imgui SYSTEM PUBLIC ${JEV_IMGUI_DIR})
target_compile_options(jev_imgui PRIVATE -w)
target_link_libraries(jev_imgui PUBLIC PkgConfig::SDL2 PkgConfig::IMGUI_GL Freetype::Freetype ${CMAKE_DL_LIBS})
# The library calls the test-engine hooks, which are ours: they go into its archive, so that any
# program that links it finds them.
add_library(jev_imgui_hooks OBJECT ${CMAKE_SOURCE_DIR}/client/app/test_hooks.cpp)
target_compile_definitions(jev_imgui_hooks PRIVATE IMGUI_USER_CONFIG="${CMAKE_SOURCE_DIR}/client/ui/imgui_config.h")
target_include_directories(jev_imgui_hooks SYSTEM PRIVATE ${JEV_IMGUI_DIR})
target_sources(jev_imgui PRIVATE $<TARGET_OBJECTS:jev_imgui_hooks>)
