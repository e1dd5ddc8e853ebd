# The module's sources, relative to src/: the one list every build of the module compiles, the
# PC's and the module file's alike.
set(QUERN_MODULE_SOURCES
    runtime/module.cpp
    runtime/worker.cpp
    runtime/selector_loop.cpp
    profiles/profile_table.cpp
    profiles/settings_file.cpp
    profiles/discovery.cpp
    profiles/switching.cpp
    pictures/bmp_reader.cpp
    pictures/file_stream.cpp
    pictures/picture_slots.cpp
    display/framebuffer.cpp
    display/pixel_format.cpp
    display/font8x8.cpp
    display/selector_view.cpp
)
