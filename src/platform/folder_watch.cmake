# The recursive folder watch (inotify on Linux, QFileSystemWatcher elsewhere).
target_sources(corvane_platform PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/folder_watch.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/folder_watch.h
)
