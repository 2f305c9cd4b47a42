package com.korvane.dba.jkvsadm;

/** A database and its state (1 online, 2 offline). */
public class KvDBADbInfo {
    public final String name;
    public final int state;

    public KvDBADbInfo(String name, int state) {
        this.name = name;
        this.state = state;
    }
}
