package com.korvane.dba.jkvsadm;

/** A database user and its privilege. */
public class KvDBAUserInfo {
    public final String name;
    public final int privilege;
    public final boolean flag;

    public KvDBAUserInfo(String name, int privilege, boolean flag) {
        this.name = name;
        this.privilege = privilege;
        this.flag = flag;
    }
}
