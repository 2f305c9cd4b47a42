package com.korvane.dba.jkvsadm;

/** A data file's part of a backup. */
public class KvDBABackupSliceInfo {
    public final String name;
    public final int first;
    public final int second;
    public final int third;
    public final String time;

    public KvDBABackupSliceInfo(String name, int first, int second, int third, String time) {
        this.name = name;
        this.first = first;
        this.second = second;
        this.third = third;
        this.time = time;
    }
}
