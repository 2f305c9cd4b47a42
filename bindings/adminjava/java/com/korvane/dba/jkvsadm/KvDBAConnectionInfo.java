package com.korvane.dba.jkvsadm;

/** A client connection of a server. */
public class KvDBAConnectionInfo {
    public final String node;
    public final String user;
    public final int pid;
    public final int calls;
    public final String function;
    public final int transaction;
    public final int blockedBy;

    public KvDBAConnectionInfo(String node, String user, int pid, int calls, String function, int transaction,
                               int blockedBy) {
        this.node = node;
        this.user = user;
        this.pid = pid;
        this.calls = calls;
        this.function = function;
        this.transaction = transaction;
        this.blockedBy = blockedBy;
    }
}
