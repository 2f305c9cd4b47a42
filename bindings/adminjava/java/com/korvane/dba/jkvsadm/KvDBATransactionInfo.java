package com.korvane.dba.jkvsadm;

/** An active transaction as the server describes it. */
public class KvDBATransactionInfo {
    public final int number;
    public final String host;
    public final String user;
    public final int process;
    public final long startTime;
    public final long commitTime;
    public final int reads;
    public final int writes;
    public final int creates;
    public final int deletes;

    public KvDBATransactionInfo(int number, String host, String user, int process, long startTime, long commitTime,
                                int reads, int writes, int creates, int deletes) {
        this.number = number;
        this.host = host;
        this.user = user;
        this.process = process;
        this.startTime = startTime;
        this.commitTime = commitTime;
        this.reads = reads;
        this.writes = writes;
        this.creates = creates;
        this.deletes = deletes;
    }
}
