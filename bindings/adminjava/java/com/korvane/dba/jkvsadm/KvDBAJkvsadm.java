package com.korvane.dba.jkvsadm;

/** The natives of the administration tool (libkorvanePLRN.so). */
public final class KvDBAJkvsadm {
    static {
        System.loadLibrary("korvanePLRN");
    }

    private KvDBAJkvsadm() {
    }

    public static native boolean bind();

    // Settings, port monitors, databases and configuration files.
    public static native String jkvsadm_env_get_kvs_home();
    public static native String jkvsadm_env_get_kvs_config();
    public static native String jkvsadm_env_get_kvs_logs();
    public static native KvDBAPortmonInfo[] jkvsadm_portmons_list() throws KvDBAException;
    public static native String jkvsadm_portmon_dbs_list(String tag);
    public static native KvDBADbInfo[] jkvsadm_dbs_list() throws KvDBAException;
    public static native KvDBADbInfo jkvsadm_db_info(String db) throws KvDBAException;
    public static native int jkvsadm_db_init(String db) throws KvDBAException;
    public static native int jkvsadm_db_prerestore(String db) throws KvDBAException;
    public static native int jkvsadm_db_start(String db) throws KvDBAException;
    public static native int jkvsadm_db_stop(String db, int mode) throws KvDBAException;
    public static native KvDBAServerInfo jkvsadm_db_serverinfo(String db) throws KvDBAException;
    public static native boolean jkvsadm_db_preinited(String db);
    public static native boolean jkvsadm_db_ping(String db);
    public static native int jkvsadm_db_serverstate(String db);
    public static native String jkvsadm_db_monprettyprint(String function);
    public static native KvDBAConfigInfo jkvsadm_db_config_info(String db);
    public static native int jkvsadm_db_config_copy(String db, String newDb) throws KvDBAException;
    public static native int jkvsadm_db_config_rename(String db, String newDb) throws KvDBAException;
    public static native int jkvsadm_db_config_remove(String db) throws KvDBAException;
    public static native KvDBASiloInfo[] jkvsadm_db_config_silos_list(String db);
    public static native int jkvsadm_db_config_silofiles_count(String db) throws KvDBAException;
    public static native int jkvsadm_db_config_silo_set(String db, String directory, String mirror, int size,
                                                        int unit) throws KvDBAException;
    public static native int jkvsadm_db_config_silo_unset(String db, String directory) throws KvDBAException;
    public static native void jkvsadm_db_config_setivalue(String db, String keyword, int value)
        throws KvDBAException;
    public static native int jkvsadm_db_config_getivalue(String db, String keyword);
    public static native int jkvsadm_db_config_getdefaultivalue(String keyword);
    public static native void jkvsadm_db_config_setrgivalues(String db, String keyword, int low, int high)
        throws KvDBAException;
    public static native Integer[] jkvsadm_db_config_getrgivalues(String db, String keyword);

    // Server operations.
    public static native KvDBASiloInfo[] jkvsadm_silos_list(String db) throws KvDBAException;
    public static native int jkvsadm_silo_make(String db, String path, String mirror, int size, boolean wait)
        throws KvDBAException;
    public static native int jkvsadm_silo_unmake(String db, String path, boolean wait) throws KvDBAException;
    public static native int jkvsadm_silo_modify_size(String db, String path, int size, boolean wait)
        throws KvDBAException;
    public static native KvDBATransactionInfo[] jkvsadm_tran_list(String db) throws KvDBAException;
    public static native int jkvsadm_tran_enable(String db) throws KvDBAException;
    public static native int jkvsadm_tran_disable(String db) throws KvDBAException;
    public static native boolean jkvsadm_tran_get_state(String db) throws KvDBAException;
    public static native int jkvsadm_tran_abort(String db, int number) throws KvDBAException;
    public static native int jkvsadm_tran_get_current_ltime(String db) throws KvDBAException;
    public static native KvDBASaveTimeInfo[] jkvsadm_stime_list(String db) throws KvDBAException;
    public static native KvDBASaveTimeInfo jkvsadm_stime_declare(String db, String name) throws KvDBAException;
    public static native int jkvsadm_stime_undeclare(String db, String name) throws KvDBAException;
    public static native void jkvsadm_user_set(String user, String password) throws KvDBAException;
    public static native KvDBAUserInfo[] jkvsadm_user_list(String db) throws KvDBAException;
    public static native int jkvsadm_user_add(String db, String user, int privilege, String password)
        throws KvDBAException;
    public static native int jkvsadm_user_drop(String db, String user) throws KvDBAException;
    public static native int jkvsadm_user_setpasswd(String db, String user, String password) throws KvDBAException;
    public static native int jkvsadm_user_grantpriv(String db, String user, int privilege) throws KvDBAException;
    public static native KvDBAConnectionInfo[] jkvsadm_conn_list(String db) throws KvDBAException;
    public static native int jkvsadm_conn_count(String db) throws KvDBAException;
    public static native int jkvsadm_conn_kill(String db, String node, String user, int pid, int transaction)
        throws KvDBAException;
    public static native boolean jkvsadm_backup_check_incremental(String db);
    public static native int jkvsadm_backup_start(String db, boolean incremental) throws KvDBAException;
    public static native int jkvsadm_backup(String db, String target, int number, boolean flag)
        throws KvDBAException;
    public static native int jkvsadm_backup_end(String db, boolean flag) throws KvDBAException;
    public static native KvDBABackupSliceInfo[] jkvsadm_backup_slice_list(String db, int number)
        throws KvDBAException;
    public static native int jkvsadm_restore(String db, String source, boolean flag) throws KvDBAException;
    public static native int jkvsadm_versions_collect(String db, int number, boolean wait) throws KvDBAException;
    public static native int jkvsadm_versions_set_autocollect(String db, boolean on) throws KvDBAException;
    public static native KvDBAReplicationInfo jkvsadm_replicate_info(String db) throws KvDBAException;
    public static native int jkvsadm_replicate_establish(String db, String partnerHost, String partnerDb,
                                                         boolean flag) throws KvDBAException;
    public static native int jkvsadm_replicate_disestablish(String db) throws KvDBAException;
    public static native int jkvsadm_rotate_logfile(String db) throws KvDBAException;

    // Imports, exports, host figures and SQL.
    public static native String jkvsadm_import_odlfile(String db, String file);
    public static native String jkvsadm_export_odlfile(String db, String file);
    public static native String jkvsadm_import_ddlfile(String db, String file);
    public static native String jkvsadm_export_ddlfile(String db, String file);
    public static native String jkvsadm_import_datacsvfile(String db, String csv, String options, String cls);
    public static native String jkvsadm_export_datacsvfile(String db, String csv, String options, String select);
    public static native String jkvsadm_establish_relationships_xrdfile(String db, String xrd, String options);
    public static native String jkvsadm_import_dataxmlfile(String db, String file);
    public static native String jkvsadm_export_dataxmlfile(String db, String file);
    public static native KvDBASystemInfo jkvsadm_system_info(boolean dynamicOnly);
    public static native String[] jkvsadm_split_statements(String script);
    public static native String jkvsadm_getsqlhelp(String topic);
}
