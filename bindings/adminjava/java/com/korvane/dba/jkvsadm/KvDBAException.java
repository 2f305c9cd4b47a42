package com.korvane.dba.jkvsadm;

/** A failed administration native: the status code and its message text. */
public class KvDBAException extends Exception {
    private static final long serialVersionUID = 1L;
    private final int status;

    public KvDBAException(int status, String text) {
        super(text);
        this.status = status;
    }

    public int getStatus() {
        return status;
    }
}
