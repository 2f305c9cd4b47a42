// Starting programs: a program and its arguments as separate words, never through
// a shell, and reaping of children that have ended.
#ifndef KVPLATFORM_SPAWN_H
#define KVPLATFORM_SPAWN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::platform {

// Starts `program` (when it holds no '/': looked up beside the starting program first,
// then in PATH, see ProgramBesideStarter) with `args` as its
// arguments after argv[0] (which is `program` as given). The child gets the process's
// environment and current directory, a session of its own (so that signals meant
// for the starter's terminal do not reach it, and it runs on after the starter
// ends), an empty signal mask with default dispositions, and only descriptors 0, 1
// and 2. Returns 0 with *pid set (pid may be null), or the errno of the failed
// start: ENOENT or EACCES when the program cannot be run.
//
// The starter does not wait for the child: call ReapExitedChildren now and then.
int SpawnDetached(const std::string& program, const std::vector<std::string>& args, pid_t* pid);

// Starts the program at the absolute path `program` without arguments, as a service
// manager starts a service: like SpawnDetached, but with descriptors 0, 1 and 2 on
// /dev/null. ENOENT for a path that is not absolute.
int SpawnService(const std::string& program, pid_t* pid);

// The program that a bare `name` (no '/') names for a starter in `own_dir`: the file of
// that name in own_dir when it is executable there, so that programs installed together
// start each other wherever they are installed; else `name` itself, for a PATH search. A
// name with a '/' and an empty own_dir leave the name as it is.
std::string ProgramBesideStarter(const std::string& name, const std::string& own_dir);

// Directory of the running program's file; "" when it cannot be read.
std::string OwnProgramDirectory();

// Runs `program` (looked up in PATH when it holds no '/') with `args` as separate words,
// in the starter's session, with its standard output on `output_fd` (kept as it is when
// negative) and only descriptors 0, 1 and 2 open, and waits for its end. Returns 0 with
// the wait status in *wait_status (may be null), or the errno of the failed start.
// REQUIRES: no other thread of the process reaps all children (ReapExitedChildren).
int RunToCompletion(const std::string& program, const std::vector<std::string>& args, int output_fd,
                    int* wait_status);

// Collects the exit status of every child of this process that has ended, without
// blocking, so that none stays a zombie. Returns the number reaped.
// REQUIRES: the process does not wait for specific children elsewhere, since any
// ended child is collected here.
int ReapExitedChildren();

}  // namespace kv::platform

#endif
