package com.korvane.dba.jkvsadm;

/** A database's replication: its role, partner and connection state. */
public class KvDBAReplicationInfo {
    public final String status;
    public final String partnerDatabase;
    public final String partnerHost;
    public final String connection;
    public final int first;
    public final boolean second;

    public KvDBAReplicationInfo(String status, String partnerDatabase, String partnerHost, String connection,
                                int first, boolean second) {
        this.status = status;
        this.partnerDatabase = partnerDatabase;
        this.partnerHost = partnerHost;
        this.connection = connection;
        this.first = first;
        this.second = second;
    }
}
