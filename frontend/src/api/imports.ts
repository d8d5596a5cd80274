import { callBackend } from './backend'
import type { Result, ResultKind } from './types'

// Records mirror model/imports.h.
export interface ImportOptions {
  token: string
  sheet: string
  followSheet: string
  encoding: string
  mapping: Record<string, number>
  followMapping: Record<string, number>
  ownerId: number
  addDicts: boolean
}

export interface ImportField {
  key: string
  label: string
  required: boolean
}

export interface ImportColumn {
  index: number
  letter: string
  header: string
  field: string
}

export interface ImportProblem {
  sheet: 'customers' | 'follows'
  row: number
  field: string
  value: string
  reason: string
  kind: 'error' | 'duplicate' | 'warning'
}

export interface ImportFigures {
  rows: number
  create: number
  duplicates: number
  errors: number
  follows: number
  followSkipped: number
  followErrors: number
}

export interface ImportPreview {
  ok: boolean
  message: string
  kind: ResultKind
  token: string
  fileName: string
  format: 'xlsx' | 'csv' | ''
  encoding: string
  sheets: string[]
  sheet: string
  followSheet: string
  headerRow: number
  followHeaderRow: number
  fields: ImportField[]
  followFields: ImportField[]
  columns: ImportColumn[]
  followColumns: ImportColumn[]
  figures: ImportFigures
  problems: ImportProblem[]
  problemsTotal: number
  unknownModels: string[]
  unknownSources: string[]
  canAddDicts: boolean
  ownerId: number
  ownerName: string
}

export interface ImportCommit {
  ok: boolean
  message: string
  id: number
  created: number
  follows: number
  skipped: number
  firstCode: string
  lastCode: string
}

export interface ImportKept {
  id: number
  code: string
  name: string
  reason: string
}

export interface ImportBatch {
  id: number
  userId: number
  userName: string
  fileName: string
  createdAt: string
  created: number
  follows: number
  duplicates: number
  errors: number
  undone: boolean
  undoneAt: string
  undoneBy: string
  removed: number
  kept: ImportKept[]
}

export interface ImportUndo {
  ok: boolean
  message: string
  id: number
  removed: number
  removedFollows: number
  kept: ImportKept[]
}

// Through the open dialog, or the file of options.token again (another sheet, encoding or mapping).
export const previewImport = (options: Partial<ImportOptions>): Promise<ImportPreview> =>
  callBackend('PreviewImport', options)
export const commitImport = (token: string): Promise<ImportCommit> => callBackend('CommitImport', token)
export const listImports = (): Promise<ImportBatch[]> => callBackend('ListImports')
export const undoImport = (id: number): Promise<ImportUndo> => callBackend('UndoImport', id)
// Both through the save dialog.
export const importTemplate = (): Promise<Result> => callBackend('ImportTemplate')
export const importCheckResult = (token: string): Promise<Result> => callBackend('ImportCheckResult', token)
