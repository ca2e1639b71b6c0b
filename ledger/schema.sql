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

-- What the stations may do: read the ranges, take serials through take(),
-- append and read journal rows. No UPDATE, DELETE or TRUNCATE on any table,
-- and a `started` row only through take().
REVOKE ALL ON ALL TABLES IN SCHEMA stelloprog FROM PUBLIC, stelloprog_station;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA stelloprog FROM PUBLIC, stelloprog_station;
GRANT USAGE ON SCHEMA stelloprog TO stelloprog_station;
GRANT SELECT ON stelloprog.version, stelloprog.ranges TO stelloprog_station;
GRANT SELECT, INSERT ON stelloprog.journal TO stelloprog_station;
GRANT EXECUTE ON FUNCTION stelloprog.take(text, timestamptz, text, text, text, text, text, text, text, text, text)
    TO stelloprog_station;
ALTER TABLE stelloprog.journal ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS station_reads ON stelloprog.journal;
CREATE POLICY station_reads ON stelloprog.journal FOR SELECT TO stelloprog_station USING (true);
DROP POLICY IF EXISTS station_appends_outcomes ON stelloprog.journal;
CREATE POLICY station_appends_outcomes ON stelloprog.journal FOR INSERT TO stelloprog_station
    WITH CHECK (result <> 'started');
