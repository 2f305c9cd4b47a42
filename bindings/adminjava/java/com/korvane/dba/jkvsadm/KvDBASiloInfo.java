package com.korvane.dba.jkvsadm;

/** A data file: its number, path, mirror path and two sizes. */
public class KvDBASiloInfo {
    public final int number;
    public final String path;
    public String mpath;
    public final int size;
    public final int used;

    public KvDBASiloInfo(int number, String path, String mpath, int size, int used) {
        this.number = number;
        this.path = path;
        this.mpath = mpath;
        this.size = size;
        this.used = used;
    }
}
