package com.korvane.dba.jkvsadm;

/** Figures of this host. */
public class KvDBASystemInfo {
    public final String systemId;
    public final int memoryMb;
    public final int processors;
    public final String processor;
    public final int pageFile;
    public final int processes;
    public final int memoryUsed;
    public final int freeDiskMb;
    public final int cpuLoad;

    public KvDBASystemInfo(String systemId, int memoryMb, int processors, String processor, int pageFile,
                           int processes, int memoryUsed, int freeDiskMb, int cpuLoad) {
        this.systemId = systemId;
        this.memoryMb = memoryMb;
        this.processors = processors;
        this.processor = processor;
        this.pageFile = pageFile;
        this.processes = processes;
        this.memoryUsed = memoryUsed;
        this.freeDiskMb = freeDiskMb;
        this.cpuLoad = cpuLoad;
    }
}
