-- The ledger of stelloprog-station in PostgreSQL: the ranges of serial
-- numbers and the journal of every station on the line.
--
-- Run by the ledger's administrator (a superuser, or a role with CREATEROLE
-- that may create in this database), once: `stelloprog-station --ledger
-- LEDGER --create-range ...` runs it where the tables are missing, or
-- `psql -1 -f schema.sql`. Running it again changes nothing that is there.
-- The stations log in as the role stelloprog_station: it may take serials
-- and append journal rows, read both, and never change or remove a row.

CREATE SCHEMA IF NOT EXISTS stelloprog;

-- The version of these tables; a program refuses a ledger of another one.
CREATE TABLE IF NOT EXISTS stelloprog.version (version integer NOT NULL);
INSERT INTO stelloprog.version (version) SELECT 1 WHERE NOT EXISTS (SELECT FROM stelloprog.version);

CREATE TABLE IF NOT EXISTS stelloprog.ranges (
    name text PRIMARY KEY,
    first integer NOT NULL,
    last integer NOT NULL,
    next bigint NOT NULL,          -- the number the next bridge gets; last + 1 once used up
    rehearsal boolean NOT NULL DEFAULT false,
    CONSTRAINT range_name_given CHECK (name <> ''),
    CONSTRAINT range_first_positive CHECK (first >= 1),
    CONSTRAINT range_first_not_above_last CHECK (first <= last),
    CONSTRAINT range_next_inside CHECK (next BETWEEN first AND last::bigint + 1),
    -- No serial number in two production ranges. A rehearsal range may
    -- repeat production numbers: no real bridge ever gets one.
    CONSTRAINT range_production_apart EXCLUDE USING gist (int4range(first, last, '[]') WITH &&) WHERE (NOT rehearsal)
);

CREATE TABLE IF NOT EXISTS stelloprog.journal (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    time timestamptz NOT NULL,
    station text NOT NULL,
    mode text NOT NULL CONSTRAINT journal_mode_known CHECK (mode IN ('production', 'simulated')),
    range text REFERENCES stelloprog.ranges (name),
    run text NOT NULL,
    path text NOT NULL DEFAULT '',
    part text NOT NULL DEFAULT '',
    serial_before text NOT NULL DEFAULT '',
    serial integer,
    result text NOT NULL,
    step text NOT NULL DEFAULT '',
    status text NOT NULL DEFAULT '',
    detail text NOT NULL DEFAULT ''
);
-- A row delivered twice (a spool handing it over again after a crash) is
-- kept once.
CREATE UNIQUE INDEX IF NOT EXISTS journal_run_result ON stelloprog.journal (run, result);
-- A production serial number goes into one bridge at most.
CREATE UNIQUE INDEX IF NOT EXISTS journal_serial_started_once ON stelloprog.journal (serial)
    WHERE result = 'started' AND mode = 'production';
CREATE INDEX IF NOT EXISTS journal_serial ON stelloprog.journal (serial, id);
CREATE INDEX IF NOT EXISTS journal_range_serial ON stelloprog.journal (range, serial) WHERE result = 'started';
-- The supervisor's report: the rows of a span of time, and a serial's
-- outcomes before a row of it (its first attempt, a PASS twice). A ledger
-- made before these gets them when schema.sql is run again.
CREATE INDEX IF NOT EXISTS journal_time ON stelloprog.journal (time);
CREATE INDEX IF NOT EXISTS journal_serial_outcome ON stelloprog.journal (serial, id)
    WHERE result IN ('PASS', 'FAIL', 'REFUSED');
CREATE INDEX IF NOT EXISTS journal_serial_pass ON stelloprog.journal (serial, id) WHERE result = 'PASS';

-- A rehearsal on the simulated bridge takes only from a range made for
-- rehearsals, and the line only from one that isn't.
CREATE OR REPLACE FUNCTION stelloprog.journal_mode_fits_range() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    for_rehearsal boolean;
BEGIN
    IF NEW.range IS NULL THEN
        RETURN NEW;
    END IF;
    SELECT rehearsal INTO for_rehearsal FROM stelloprog.ranges WHERE name = NEW.range;
    IF for_rehearsal IS NOT NULL AND for_rehearsal <> (NEW.mode = 'simulated') THEN
        RAISE EXCEPTION USING ERRCODE = 'check_violation', CONSTRAINT = 'journal_mode_fits_range',
            MESSAGE = format('range %s is %s: a %s run may not use it', NEW.range,
                             CASE WHEN for_rehearsal THEN 'for rehearsals' ELSE 'for production' END, NEW.mode);
    END IF;
    RETURN NEW;
END $$;
DROP TRIGGER IF EXISTS journal_mode_fits_range ON stelloprog.journal;
CREATE TRIGGER journal_mode_fits_range BEFORE INSERT ON stelloprog.journal
    FOR EACH ROW EXECUTE FUNCTION stelloprog.journal_mode_fits_range();

-- A range's next may not go back below a number already started from it.
CREATE OR REPLACE FUNCTION stelloprog.range_next_not_lowered() RETURNS trigger
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    highest integer;
BEGIN
    IF NEW.next < OLD.next THEN
        SELECT max(serial) INTO highest FROM stelloprog.journal
            WHERE range = NEW.name AND result = 'started';
        IF highest >= NEW.next THEN
            RAISE EXCEPTION USING ERRCODE = 'check_violation', CONSTRAINT = 'range_next_not_lowered',
                MESSAGE = format('range %s has started %s already: its next can''t go back to %s',
                                 NEW.name, highest, NEW.next);
        END IF;
    END IF;
    RETURN NEW;
END $$;
DROP TRIGGER IF EXISTS range_next_not_lowered ON stelloprog.ranges;
CREATE TRIGGER range_next_not_lowered BEFORE UPDATE ON stelloprog.ranges
    FOR EACH ROW EXECUTE FUNCTION stelloprog.range_next_not_lowered();

-- Takes the next serial of a range and records its `started` row, in one
-- statement: the range's row stays locked until both are committed, so no
-- number is given twice and none is lost. A run that has taken one already
-- gets that one again, without a second. A used-up range answers no serial
-- (NULL); a missing one is an error.
CREATE OR REPLACE FUNCTION stelloprog.take(
    p_range text, p_time timestamptz, p_station text, p_mode text, p_run text, p_path text, p_part text,
    p_serial_before text, p_step text, p_status text, p_detail text)
RETURNS TABLE (serial integer, first integer, last integer, next bigint, rehearsal boolean)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    taken integer;
BEGIN
    SELECT j.serial INTO taken FROM stelloprog.journal j WHERE j.run = p_run AND j.result = 'started';
    IF NOT FOUND THEN
        UPDATE stelloprog.ranges r SET next = r.next + 1 WHERE r.name = p_range AND r.next <= r.last
            RETURNING (r.next - 1)::integer INTO taken;
        IF FOUND THEN
            INSERT INTO stelloprog.journal (time, station, mode, range, run, path, part, serial_before, serial,
                                            result, step, status, detail)
                VALUES (p_time, p_station, p_mode, p_range, p_run, p_path, p_part, p_serial_before, taken,
                        'started', p_step, p_status, p_detail);
        END IF;
    END IF;
    RETURN QUERY SELECT taken, r.first, r.last, r.next, r.rehearsal FROM stelloprog.ranges r WHERE r.name = p_range;
    IF NOT FOUND THEN
        RAISE EXCEPTION USING ERRCODE = 'no_data_found', MESSAGE = format('no range %s', p_range);
    END IF;
END $$;

-- The supervisor's report reads the journal through a summary of it, kept
-- here as rows are appended, so that a year of rows is reported in the time
-- a day of them takes.
--
-- report_hours: the journal's rows counted per hour and by what the report
-- tells apart. The bridge rows (started, PASS, FAIL, REFUSED, already
-- programmed) carry what the counts of units need: whether the row is its
-- serial's first outcome ever (by id), whether it is a rework, and when the
-- same unit (its serial, or its run where it has none) was last seen before
-- it (by time, then id) at the same station and at any: a group of rows
-- counts a unit where the unit's earlier row falls outside the group. That
-- time is -1 when it lies in the row's own hour and -2 when there is none.
-- step, status and detail are kept for FAIL and REFUSED only.
CREATE TABLE IF NOT EXISTS stelloprog.report_hours (
    hour bigint NOT NULL,            -- seconds since 1970 at the hour's start
    station text NOT NULL,
    mode text NOT NULL,
    range text NOT NULL,             -- '' for none
    result text NOT NULL,
    step text NOT NULL,
    status text NOT NULL,
    detail text NOT NULL,
    first_outcome boolean NOT NULL,
    rework boolean NOT NULL,
    seen_here bigint NOT NULL,
    seen_anywhere bigint NOT NULL,
    row_count bigint NOT NULL,
    first_time bigint NOT NULL,      -- the first and last row's time, in seconds since 1970
    last_time bigint NOT NULL,
    PRIMARY KEY (hour, station, mode, range, result, step, status, detail, first_outcome, rework, seen_here,
                 seen_anywhere)
);
-- Runs started with no outcome yet.
CREATE TABLE IF NOT EXISTS stelloprog.report_open (
    id bigint PRIMARY KEY,
    time timestamptz NOT NULL,
    station text NOT NULL,
    serial integer,
    run text NOT NULL
);
CREATE INDEX IF NOT EXISTS report_open_time ON stelloprog.report_open (time);
-- A serial's PASS rows after its first (by id), each with how many PASS the
-- serial has up to it.
CREATE TABLE IF NOT EXISTS stelloprog.report_passes (
    id bigint PRIMARY KEY,
    time timestamptz NOT NULL,
    station text NOT NULL,
    serial integer NOT NULL,
    run text NOT NULL,
    passes bigint NOT NULL
);
CREATE INDEX IF NOT EXISTS report_passes_time ON stelloprog.report_passes (time);
CREATE INDEX IF NOT EXISTS report_passes_serial ON stelloprog.report_passes (serial);
-- What the summary keeps of one journal row, with the journal as it is
-- without the rows `left_out`. Each lookup by the row's serial, or its run
-- where it has none, so that appending a row costs a few index reads.
CREATE OR REPLACE FUNCTION stelloprog.report_facts(j stelloprog.journal, left_out bigint[])
RETURNS TABLE (e bigint, first_outcome boolean, rework boolean, seen_here bigint, seen_anywhere bigint)
LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    here timestamptz;
    anywhere timestamptz;
BEGIN
    e := extract(epoch FROM j.time)::bigint;
    rework := j.result IN ('PASS', 'FAIL') AND j.detail LIKE 'rework: %';
    first_outcome := false;
    IF j.result IN ('PASS', 'FAIL', 'REFUSED') AND j.serial IS NULL THEN
        first_outcome := NOT EXISTS (
            SELECT FROM stelloprog.journal o WHERE o.run = j.run AND o.serial IS NULL
            AND o.result IN ('PASS', 'FAIL', 'REFUSED') AND o.id < j.id AND o.id <> ALL (left_out));
    ELSIF j.result IN ('PASS', 'FAIL', 'REFUSED') THEN
        first_outcome := NOT EXISTS (
            SELECT FROM stelloprog.journal o WHERE o.serial = j.serial
            AND o.result IN ('PASS', 'FAIL', 'REFUSED') AND o.id < j.id AND o.id <> ALL (left_out));
    END IF;
    IF j.result IN ('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed') THEN
        IF j.serial IS NULL THEN
            SELECT max(p.time) FILTER (WHERE p.station = j.station), max(p.time) INTO here, anywhere
            FROM stelloprog.journal p WHERE p.run = j.run AND p.serial IS NULL
                AND p.result IN ('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed')
                AND (p.time, p.id) < (j.time, j.id) AND p.id <> ALL (left_out);
        ELSE
            SELECT max(p.time) FILTER (WHERE p.station = j.station), max(p.time) INTO here, anywhere
            FROM stelloprog.journal p WHERE p.serial = j.serial
                AND p.result IN ('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed')
                AND (p.time, p.id) < (j.time, j.id) AND p.id <> ALL (left_out);
        END IF;
        seen_here := extract(epoch FROM here)::bigint;
        seen_anywhere := extract(epoch FROM anywhere)::bigint;
    END IF;
    RETURN NEXT;
END $$;

-- When a row's unit was last seen, as report_hours keeps it for a row of
-- the hour starting at `hour`: exact before that hour, -1 within it, -2 never.
CREATE OR REPLACE FUNCTION stelloprog.report_seen(seen bigint, hour bigint) RETURNS bigint
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE WHEN seen IS NULL THEN -2 WHEN seen >= hour THEN -1 ELSE seen END
$$;

-- A journal row's group in report_hours, counting `sign` rows (1, or -1 to
-- count it out), with its facts as the journal gives them without
-- `left_out`.
CREATE OR REPLACE FUNCTION stelloprog.report_group(j stelloprog.journal, left_out bigint[], sign integer)
RETURNS stelloprog.report_hours LANGUAGE plpgsql STABLE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    f record;
    h bigint;
    failure boolean := j.result IN ('FAIL', 'REFUSED');
BEGIN
    SELECT * INTO f FROM stelloprog.report_facts(j, left_out);
    h := f.e - mod(f.e, 3600);
    RETURN ROW(h, j.station, j.mode, coalesce(j.range, ''), j.result, CASE WHEN failure THEN j.step ELSE '' END,
               CASE WHEN failure THEN j.status ELSE '' END, CASE WHEN failure THEN j.detail ELSE '' END,
               f.first_outcome, f.rework,
               stelloprog.report_seen(f.seen_here, h), stelloprog.report_seen(f.seen_anywhere, h),
               sign, f.e, f.e)::stelloprog.report_hours;
END $$;

-- The summary made again from the whole journal, in one pass: for an
-- import of many rows, for a ledger made before the summary, and after an
-- administrator changed or removed rows. It waits for the appends under
-- way to commit and holds new ones until it is done, so that it counts
-- every row committed before it and they count against it; a report
-- meanwhile reads the summary as its snapshot has it.
CREATE OR REPLACE FUNCTION stelloprog.report_rebuild() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    LOCK TABLE stelloprog.report_hours, stelloprog.report_open, stelloprog.report_passes IN EXCLUSIVE MODE;
    DELETE FROM stelloprog.report_hours;
    DELETE FROM stelloprog.report_open;
    DELETE FROM stelloprog.report_passes;
    INSERT INTO stelloprog.report_hours
    SELECT e - mod(e, 3600), station, mode, coalesce(range, ''), result,
           CASE WHEN failure THEN step ELSE '' END, CASE WHEN failure THEN status ELSE '' END,
           CASE WHEN failure THEN detail ELSE '' END, first_outcome, rework,
           stelloprog.report_seen(seen_here, e - mod(e, 3600)), stelloprog.report_seen(seen_anywhere, e - mod(e, 3600)),
           count(*), min(e), max(e)
    FROM (SELECT *, result IN ('FAIL', 'REFUSED') AS failure,
                 result IN ('PASS', 'FAIL', 'REFUSED') AND id = min(id) FILTER (
                     WHERE result IN ('PASS', 'FAIL', 'REFUSED')) OVER (PARTITION BY unit) AS first_outcome,
                 result IN ('PASS', 'FAIL') AND detail LIKE 'rework: %' AS rework,
                 CASE WHEN bridge THEN lag(e) OVER (PARTITION BY bridge, unit, station ORDER BY time, id) END
                     AS seen_here,
                 CASE WHEN bridge THEN lag(e) OVER (PARTITION BY bridge, unit ORDER BY time, id) END AS seen_anywhere
          FROM (SELECT j.*, extract(epoch FROM time)::bigint AS e,
                       result IN ('started', 'PASS', 'FAIL', 'REFUSED', 'already programmed') AS bridge,
                       coalesce(serial::text, 'run ' || run) AS unit
                FROM stelloprog.journal j) r) facts
    GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12;
    INSERT INTO stelloprog.report_open
    SELECT id, time, station, serial, run FROM stelloprog.journal s WHERE result = 'started' AND NOT EXISTS (
        SELECT FROM stelloprog.journal o WHERE o.run = s.run AND o.result IN ('PASS', 'FAIL', 'REFUSED'));
    INSERT INTO stelloprog.report_passes
    SELECT id, time, station, serial, run, k FROM (
        SELECT id, time, station, serial, run, row_number() OVER (PARTITION BY serial ORDER BY id) AS k
        FROM stelloprog.journal WHERE result = 'PASS' AND serial IS NOT NULL) p
    WHERE k > 1;
END $$;

-- The summary counts each row against the rows committed before it, which
-- a statement sees only in a READ COMMITTED transaction; in another, rows
-- are refused rather than counted wrong.
CREATE OR REPLACE FUNCTION stelloprog.report_read_committed() RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    IF current_setting('transaction_isolation') <> 'read committed' THEN
        RAISE EXCEPTION USING ERRCODE = 'invalid_transaction_state',
            MESSAGE = 'the journal is changed only in READ COMMITTED transactions: its report summary counts each '
                      'row against the rows committed before it (this one is ' ||
                      current_setting('transaction_isolation') || ')';
    END IF;
END $$;

-- Rows appended: each unit they belong to is counted out of the summary as
-- the journal was without them and counted in again with them, since a row
-- delivered late (from a spool) can change what its unit's later rows
-- count as. A unit is taken by one transaction at a time, so two stations
-- appending rows of one unit at once each see the other's (their role reads
-- committed rows at each statement, set below). An import of many rows
-- makes the summary again instead.
CREATE OR REPLACE FUNCTION stelloprog.report_appended() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    appended bigint[];
    u record;
    j stelloprog.journal;
    changes stelloprog.report_hours[] := '{}';
BEGIN
    SELECT array_agg(id) INTO appended FROM added;
    IF appended IS NULL THEN
        RETURN NULL;
    END IF;
    PERFORM stelloprog.report_read_committed();
    IF cardinality(appended) > 1000 THEN
        PERFORM stelloprog.report_rebuild();
        RETURN NULL;
    END IF;
    -- Taken before anything is read, so that a rebuild under way is waited
    -- for and its rows are seen.
    LOCK TABLE stelloprog.report_hours, stelloprog.report_open, stelloprog.report_passes IN ROW EXCLUSIVE MODE;
    FOR u IN SELECT DISTINCT serial, CASE WHEN serial IS NULL THEN run END AS run FROM added ORDER BY 1, 2 LOOP
        PERFORM pg_advisory_xact_lock(hashtext('stelloprog unit ' || coalesce(u.serial::text, 'run ' || u.run)));
        FOR j IN SELECT * FROM stelloprog.journal p WHERE p.serial = u.serial
                 UNION ALL SELECT * FROM stelloprog.journal p WHERE u.serial IS NULL AND p.run = u.run
                                                                   AND p.serial IS NULL LOOP
            IF j.id <> ALL (appended) THEN
                changes := changes || stelloprog.report_group(j, appended, -1);
            END IF;
            changes := changes || stelloprog.report_group(j, '{}', 1);
        END LOOP;
        IF u.serial IS NOT NULL THEN
            DELETE FROM stelloprog.report_passes WHERE serial = u.serial;
            INSERT INTO stelloprog.report_passes
            SELECT id, time, station, serial, run, k FROM (
                SELECT id, time, station, serial, run, row_number() OVER (ORDER BY id) AS k
                FROM stelloprog.journal WHERE result = 'PASS' AND serial = u.serial) p
            WHERE k > 1;
        END IF;
    END LOOP;
    -- The groups changed in the order of their keys, as every station
    -- changes them, so that two stations' appends never wait for each other
    -- in a circle. A group counted out to nothing is gone. Where rows
    -- remain, its first and last time may be those of a row that moved to
    -- another group; a row moves only between groups of the same hour,
    -- station, mode and range, and the report takes times only over those.
    INSERT INTO stelloprog.report_hours AS r
    SELECT hour, station, mode, range, result, step, status, detail, first_outcome, rework, seen_here, seen_anywhere,
           sum(row_count), min(first_time), max(last_time)
    FROM unnest(changes) GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 HAVING sum(row_count) <> 0
    ORDER BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12
    ON CONFLICT (hour, station, mode, range, result, step, status, detail, first_outcome, rework, seen_here,
                 seen_anywhere)
    DO UPDATE SET row_count = r.row_count + excluded.row_count, first_time = least(r.first_time, excluded.first_time),
                  last_time = greatest(r.last_time, excluded.last_time);
    DELETE FROM stelloprog.report_hours r USING (SELECT DISTINCT hour, station FROM unnest(changes)) c
        WHERE r.row_count = 0 AND r.hour = c.hour AND r.station = c.station;
    FOR u IN SELECT DISTINCT run FROM added LOOP
        DELETE FROM stelloprog.report_open WHERE run = u.run;
        INSERT INTO stelloprog.report_open
        SELECT id, time, station, serial, run FROM stelloprog.journal s WHERE s.run = u.run AND result = 'started'
            AND NOT EXISTS (SELECT FROM stelloprog.journal o WHERE o.run = s.run
                            AND o.result IN ('PASS', 'FAIL', 'REFUSED'));
    END LOOP;
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS report_appended ON stelloprog.journal;
CREATE TRIGGER report_appended AFTER INSERT ON stelloprog.journal REFERENCING NEW TABLE AS added
    FOR EACH STATEMENT EXECUTE FUNCTION stelloprog.report_appended();

CREATE OR REPLACE FUNCTION stelloprog.report_changed() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
    PERFORM stelloprog.report_read_committed();
    PERFORM stelloprog.report_rebuild();
    RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS report_changed ON stelloprog.journal;
CREATE TRIGGER report_changed AFTER UPDATE OR DELETE OR TRUNCATE ON stelloprog.journal
    FOR EACH STATEMENT EXECUTE FUNCTION stelloprog.report_changed();

-- A ledger made before the summary gets it filled here.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM stelloprog.report_hours) THEN
        PERFORM stelloprog.report_rebuild();
    END IF;
END $$;

-- The stations' role: made here where the server has none, its time-outs
-- set so that a station whose cable is pulled mid-transaction lets go of a
-- range's row within seconds, and no statement waits long on a lock.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'stelloprog_station') THEN
        CREATE ROLE stelloprog_station;
    END IF;
END $$;
ALTER ROLE stelloprog_station SET lock_timeout = '2s';
ALTER ROLE stelloprog_station SET statement_timeout = '3s';
ALTER ROLE stelloprog_station SET idle_in_transaction_session_timeout = '5s';
-- Each statement sees what other stations committed before it, which the
-- report's summary relies on when two stations append rows of one unit.
ALTER ROLE stelloprog_station SET default_transaction_isolation = 'read committed';

-- What the stations may do: read the ranges, take serials through take(),
-- append and read journal rows. No UPDATE, DELETE or TRUNCATE on any table,
-- and a `started` row only through take().
REVOKE ALL ON ALL TABLES IN SCHEMA stelloprog FROM PUBLIC, stelloprog_station;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA stelloprog FROM PUBLIC, stelloprog_station;
GRANT USAGE ON SCHEMA stelloprog TO stelloprog_station;
GRANT SELECT ON stelloprog.version, stelloprog.ranges TO stelloprog_station;
GRANT SELECT, INSERT ON stelloprog.journal TO stelloprog_station;
GRANT SELECT ON stelloprog.report_hours, stelloprog.report_open, stelloprog.report_passes TO stelloprog_station;
GRANT EXECUTE ON FUNCTION stelloprog.report_facts(stelloprog.journal, bigint[]) TO stelloprog_station;
GRANT EXECUTE ON FUNCTION stelloprog.take(text, timestamptz, text, text, text, text, text, text, text, text, text)
    TO stelloprog_station;
ALTER TABLE stelloprog.journal ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_reads ON stelloprog.journal;
CREATE POLICY station_reads ON stelloprog.journal FOR SELECT TO stelloprog_station USING (true);
DROP POLICY IF EXISTS station_appends_outcomes ON stelloprog.journal;
CREATE POLICY station_appends_outcomes ON stelloprog.journal FOR INSERT TO stelloprog_station
    WITH CHECK (result <> 'started');
