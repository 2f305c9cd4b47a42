package com.korvane.dba.jkvsadm;

/** A server's versions, numbers and times. */
public class KvDBAServerInfo {
    /** A version triple. */
    public static class Version {
        public final byte major;
        public final byte minor;
        public final byte patch;

        public Version(byte major, byte minor, byte patch) {
            this.major = major;
            this.minor = minor;
            this.patch = patch;
        }
    }

    public final Version dataVersion;
    public final Version serverVersion;
    public final int lastBackup;
    public final int pageSize;
    public final String startTime;
    public final String secondTime;
    public final String thirdTime;
    public final String uptime;

    public KvDBAServerInfo(Version dataVersion, Version serverVersion, int lastBackup, int pageSize, String startTime,
                           String secondTime, String thirdTime, String uptime) {
        this.dataVersion = dataVersion;
        this.serverVersion = serverVersion;
        this.lastBackup = lastBackup;
        this.pageSize = pageSize;
        this.startTime = startTime;
        this.secondTime = secondTime;
        this.thirdTime = thirdTime;
        this.uptime = uptime;
    }
}
