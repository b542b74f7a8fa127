// The two real RGB-D scenes of tests/data, unpacked by CMake into the build tree, with their parameters.
#ifndef TALVOR_TESTS_SCENE_DATA_H
#define TALVOR_TESTS_SCENE_DATA_H

#include "TalvorLib.h"
#include "grid_file.h"
#include "params_file.h"

#include <string>

#ifndef TALVOR_SCENE_DIR
#error "TALVOR_SCENE_DIR must name the folder of the unpacked scenes"
#endif

// The scenes by name: "office1" and "table_scene_mug_stereo_textured".
struct SScene {
    SGrid grid;
    STalvorParams params{};
    SHoleFilterParams limits{};
};

// Reads the scene's grid and rgbd_scene.params; false with a reason when either cannot be read.
inline bool LoadScene(const std::string& name, SScene& scene, std::string& error)
{
    const std::string dir = TALVOR_SCENE_DIR;
    return ReadGridFile(dir + "/" + name + ".tgrd", scene.grid, error) &&
           ReadParamsFile(dir + "/rgbd_scene.params", scene.params, scene.limits, error);
}

#endif // TALVOR_TESTS_SCENE_DATA_H
