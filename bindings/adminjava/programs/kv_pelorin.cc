// kv_pelorin: starts the Java administration tool; its exit code is the launch's result.
extern "C" int kvLaunchPlrn(void);

int main() { return kvLaunchPlrn(); }
