// One-time start of the object model: hands the value-type start the steps that the
// other object-model files provide.
#ifndef KVOBJECTS_OBJECTS_START_H
#define KVOBJECTS_OBJECTS_START_H

// Installs the start steps exactly once per process (safe from any thread). Must run
// before the first KvEnsureValueTypes; calling it again does nothing.
void KvInstallObjectModelStart();

#endif  // KVOBJECTS_OBJECTS_START_H
