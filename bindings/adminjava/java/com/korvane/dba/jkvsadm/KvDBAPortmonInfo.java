package com.korvane.dba.jkvsadm;

/** A port monitor: tag, transport, port and state. */
public class KvDBAPortmonInfo {
    public final String tag;
    public final String transport;
    public final String port;
    public final String state;

    public KvDBAPortmonInfo(String tag, String transport, String port, String state) {
        this.tag = tag;
        this.transport = transport;
        this.port = port;
        this.state = state;
    }
}
