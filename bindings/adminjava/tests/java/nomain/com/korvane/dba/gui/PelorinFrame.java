package com.korvane.dba.gui;

/** A main class without its main method. */
public final class PelorinFrame {
    private PelorinFrame() {
    }
}
