/* The handler-option reader of the front end (a template, so each handler passes its own
 * option callback). Included by frontend.h only. */
#ifndef KVADMIN_FRONTEND_INLINE_H
#define KVADMIN_FRONTEND_INLINE_H

namespace kvadmin {

template <typename OnOption>
int AdminHandlerOptions(int argc, char** argv, const char* options, const struct option* long_options,
                        const char* usage_tail, OnOption on_option) {
  AdminState& state = AdminGlobalState();
  const char* command = argc > 0 ? argv[0] : "";
  // 0 makes getopt start afresh at argv[1], after the command word.
  optind = 0;
  opterr = 1;
  for (;;) {
    const int opt = getopt_long(argc, argv, options, long_options, nullptr);
    if (opt == -1) return kAdminContinue;
    if (opt == 1) {
      std::fputs("too many arguments\n", state.out);
      AdminPrintHandlerUsage(state.out, command, usage_tail);
      return 1;
    }
    if (opt == 'h') {
      AdminPrintHandlerUsage(state.out, command, usage_tail);
      return 0;
    }
    if (opt == '?' || opt == ':') {
      AdminPrintHandlerUsage(state.out, command, usage_tail);
      return 1;
    }
    const int answer = on_option(opt, optarg);
    if (answer != kAdminContinue) return answer;
  }
}

}  // namespace kvadmin

#endif
