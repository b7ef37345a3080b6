// The signed-in employee's cloud drive in the private test world: the
// stand-in drive behind the listing route, readable with a live cloud grant
// of the world's grant service.
#pragma once

#include <memory>

#include "scoped_world.h"
#include "standin/cloud.h"

namespace cloud_test {

struct DriveWorld {
  DriveWorld() {
    drive.install(world.server);
  }

  signin_test::World world;
  standin::CloudDrive drive{world.grants.options().root_id, world.grants.options().root_name,
                            [this](const standin::Received& r) {
                              return world.grants.authorize(standin::GrantKind::cloud, r).has_value();
                            }};
};

}  // namespace cloud_test
