// The product's executable: the shared entry with QtBluetooth as the BLE client. It takes no
// arguments of its own.
#include "main/sermelique_entry.h"

int main(int argc, char** argv) {
  return sm::runSermelique(argc, argv, sm::qtSermeliquePlatform());
}
