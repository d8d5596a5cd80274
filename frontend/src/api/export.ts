import { callBackend } from './backend'
import type { CustomerQuery } from './customers'
import type { DriveQuery } from './drives'
import type { FollowQuery } from './follows'
import type { LogQuery } from './logs'
import type { LossQuery } from './losses'
import type { OrderQuery } from './orders'
import type { ReportQuery } from './report'
import type { Result } from './types'

// One request per kind, each carrying the filter its page shows (paging is ignored: an export
// reads page 1 of 10000 rows).
export type ExportRequest =
  | { kind: 'customers'; customer: CustomerQuery }
  | { kind: 'follows'; follow: FollowQuery }
  | { kind: 'drives'; drive: DriveQuery }
  | { kind: 'orders'; order: OrderQuery }
  | { kind: 'losses'; loss: LossQuery }
  | { kind: 'logs'; log: LogQuery }
  | { kind: 'report'; report: ReportQuery }
  | { kind: 'accounts' }
  | { kind: 'dicts' }

export type ExportKind = ExportRequest['kind']

// The page size an export asks for: the largest page the list queries serve.
export const EXPORT_ROWS = 10000

// The answer's path is where the workbook was saved.
export const exportExcel = (req: ExportRequest): Promise<Result> => callBackend('Export', req)
