package com.korvane.dba.jkvsadm;

/** Settings of a database's configuration file. */
public class KvDBAConfigInfo {
    public final boolean read;
    public final int pageSize;
    public final int cacheSize;
    public final boolean security;
    public final boolean autoExtend;
    public final boolean autoCollect;

    public KvDBAConfigInfo(boolean read, int pageSize, int cacheSize, boolean security, boolean autoExtend,
                           boolean autoCollect) {
        this.read = read;
        this.pageSize = pageSize;
        this.cacheSize = cacheSize;
        this.security = security;
        this.autoExtend = autoExtend;
        this.autoCollect = autoCollect;
    }
}
