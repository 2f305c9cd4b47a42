package com.korvane.dba.jkvsadm;

/** A named logical time. */
public class KvDBASaveTimeInfo {
    public final String name;
    public final int time;

    public KvDBASaveTimeInfo(String name, int time) {
        this.name = name;
        this.time = time;
    }
}
